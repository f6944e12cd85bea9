// Process entry of the desktop shell.
#pragma once

namespace tarnel {

/// Builds the application context, the GTK application and its main window
/// and runs the event loop; returns the process exit status.
int run(int argc, char** argv);

}  // namespace tarnel
