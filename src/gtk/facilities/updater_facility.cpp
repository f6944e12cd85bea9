/*
 * Answers the page's update check, download-and-install and restart commands. The network and
 * install work runs on detached threads, which reach the stored offers and the installing flag
 * only through closures posted to the main loop. A check files each offer it finds under a fresh
 * number, and an install names that number, so the URL and signature come from the stored offer
 * and not from the page. Restart executes the path and arguments kept by remember_program, which
 * therefore has to run first.
 */
#include "gtk/facilities/updater_facility.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <thread>

#include "core/facilities/facility_args.h"
#include "core/facilities/update_client.h"
#include "core/facilities/update_package.h"
#include "core/facilities/update_program.h"

namespace tarnel {
namespace {

struct Remembered {
  std::string program;
  std::vector<std::string> args;
};

// Built on first use and kept until exit; the restart handler takes pointers into these strings.
Remembered& remembered() {
  static Remembered value;
  return value;
}

/// Runs `fn` on the main loop's thread in a later turn.
void on_main_thread(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));  // NOLINT(cppcoreguidelines-owning-memory): freed by the source
  // The source carries a single pointer, so the function sits on the heap; the destroy notify
  // deletes it after the run, or when the loop drops the source unrun. Tasks share one priority,
  // so those posted by one thread run in the order it posted them.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Shared by both command handlers and their threads through a shared_ptr. The threads read `host`
// without a lock, which holds because it is not changed after registration.
struct UpdaterState {
  UpdaterHost host;
  EventSink* events = nullptr;
  // Main thread only.
  std::map<int, updater::UpdateOffer> offers;
  int next_rid = 1;
  bool installing = false;
};

// An absent date or note leaves its key out; it is not sent as null.
Json metadata(int rid, const updater::UpdateOffer& offer) {
  Json out{{"rid", rid}, {"currentVersion", offer.current_version}, {"version", offer.version}};
  if (offer.date) out["date"] = *offer.date;
  if (offer.notes) out["body"] = *offer.notes;
  return out;
}

void log_line(const std::string& line) { g_message("updater: %s", line.c_str()); }

}  // namespace

void remember_program(int argc, char** argv) {
  Remembered& r = remembered();
  GError* error = nullptr;
  // Read at startup, because the kernel's link text can stop being the plain path once an update
  // has replaced the file on disk.
  gchar* link = g_file_read_link("/proc/self/exe", &error);
  if (link != nullptr) {
    r.program = link;
    g_free(link);
  } else {
    g_clear_error(&error);
    // With no link and no arguments the path stays empty, which the restart command answers with
    // an error.
    r.program = argc > 0 ? argv[0] : "";
  }
  r.args.assign(argv, argv + argc);
}

const std::string& remembered_program() { return remembered().program; }

// The processor is picked when the program is compiled, not by asking the machine it runs on.
updater::FeedTarget this_feed_target() {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#else
  const char* arch = "unknown";
#endif
  return {"linux", arch, TARNEL_PACKAGE_KIND};
}

void register_updater_commands(CommandRegistry& registry, EventSink& events, UpdaterHost host) {
  // This process runs the program an update installed, so the copy kept of
  // the one it replaced is needed no more.
  if (!host.program_path.empty()) updater::forget_previous_program(host.program_path);
  auto state = std::make_shared<UpdaterState>();
  // The move comes after the lines above have read program_path from `host`.
  state->host = std::move(host);
  state->events = &events;

  // NOLINTNEXTLINE(performance-unnecessary-value-param): the registry's handlers take their arguments by value
  registry.add_async("plugin:updater|check", [state](Json /*args*/, Reply reply) {
    // The thread is detached, so it holds its own share of the state. The lambda is mutable so
    // that the reply can be moved onward.
    std::thread([state, reply = std::move(reply)]() mutable {
      const UpdaterHost& h = state->host;
      Result<std::optional<updater::UpdateOffer>> result = Error{"The update check failed"};
      // An exception leaving a thread's function would end the process, so a standard one becomes
      // the error the page gets.
      try {
        result = updater::check_feed(
            h.endpoints, h.current_version, h.target,
            [&h](const std::string& url) { return updater::fetch_feed(url, h.current_version); },
            [](std::string line) { on_main_thread([line = std::move(line)] { log_line(line); }); });
      } catch (const std::exception& e) {
        result = Error{e.what()};
      }
      on_main_thread([state, reply = std::move(reply), result = std::move(result)]() {
        if (!result) return reply(Error{result.error()});
        if (!result->has_value()) return reply(Json(nullptr));
        // Earlier offers stay valid: two checks that both find an update give rids 1 and 2, and
        // either can be installed.
        int rid = state->next_rid++;
        state->offers[rid] = **result;
        reply(metadata(rid, **result));
      });
    }).detach();
  });

  // NOLINTNEXTLINE(performance-unnecessary-value-param): the registry's handlers take their arguments by value
  registry.add_async("plugin:updater|download_and_install", [state](Json args, Reply reply) {
    auto rid = read_number_arg(args, "rid", "download_and_install");
    if (!rid) return reply(Error{rid.error()});
    auto channel = read_number_arg(args, "onEvent", "download_and_install");
    if (!channel) return reply(Error{channel.error()});
    auto offer = state->offers.end();
    // The range is tested before the cast, since converting a double that no int can hold is
    // undefined. With next_rid at 3, 2 is looked up, while 0, 3 and 2.5 are not.
    if (*rid >= 1 && *rid < state->next_rid && *rid == static_cast<double>(static_cast<int>(*rid))) {
      offer = state->offers.find(static_cast<int>(*rid));
    }
    if (offer == state->offers.end()) return reply(Error{"The update is not known; check for updates again"});
    if (state->installing) return reply(Error{"An update is already being installed"});
    // Tested and set in the same turn, before the thread starts, so a second request cannot slip
    // in between.
    state->installing = true;
    double ch = *channel;
    auto send = [state, ch](Json message) {
      on_main_thread([state, ch, message = std::move(message)] {
        state->events->emit(kUpdaterDownloadEvent, Json{{"channel", ch}, {"message", message}});
      });
    };
    // The offer is copied into the thread, which then has no need of the map.
    std::thread([state, send, offer = offer->second, reply = std::move(reply)]() mutable {
      const UpdaterHost& h = state->host;
      updater::DownloadProgress progress{
          [&send](std::optional<std::uint64_t> length) {
            send(Json{{"event", "Started"},
                      {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
          },
          [&send](std::size_t n) { send(Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); }};
      Status done = ok_status();
      try {
        auto package = updater::download_package(offer.url, h.current_version, progress);
        if (!package) {
          done = Error{package.error()};
        } else {
          // Marks the end of the download only; verifying and installing follow, and the command's
          // reply tells how they went.
          send(Json{{"event", "Finished"}});
          done = updater::verify_and_install(*package, offer.signature, h.pubkey, h.program_path, g_get_tmp_dir());
        }
      } catch (const std::exception& e) {
        done = Error{e.what()};
      }
      on_main_thread([state, done = std::move(done), reply = std::move(reply)]() {
        // Cleared on failure too, and before the reply, so the page can try again as soon as it
        // hears.
        state->installing = false;
        if (!done) return reply(Error{done.error()});
        reply(Json(nullptr));
      });
    }).detach();
  });
}

void register_process_commands(CommandRegistry& registry, GApplication* application) {
  registry.add("plugin:process|restart", [application](const Json&) -> Result<Json> {
    const Remembered& r = remembered();
    if (r.program.empty()) return Error{"The program to restart is not known"};
    // The page is not asked to quit: it flushed its edits before it asked
    // for the restart, and an exec that fails must leave this process
    // running, primary and with its page, to show why.
    GDBusConnection* bus = application != nullptr ? g_application_get_dbus_connection(application) : nullptr;
    const char* id = application != nullptr ? g_application_get_application_id(application) : nullptr;
    // Blocks for at most two seconds on the answer. A failed call is ignored here, and the flush
    // sends what is still queued before an exec could discard it.
    auto bus_call = [bus](const char* method, GVariant* args) {
      GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(u)"),
                                                     G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (answer != nullptr) g_variant_unref(answer);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    };
    std::vector<char*> argv;
    for (const auto& arg : r.args) argv.push_back(const_cast<char*>(arg.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast): execv does not write them
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    updater::RestartSteps steps;
    if (bus != nullptr && id != nullptr) {
      // The next process must own the application's bus name, or it would
      // take itself for a second launch: give the name up first, and wait
      // for the bus to confirm.
      steps.release = [&] { bus_call("ReleaseName", g_variant_new("(s)", id)); };
      // 4: DBUS_NAME_FLAG_DO_NOT_QUEUE.
      steps.reclaim = [&] { bus_call("RequestName", g_variant_new("(su)", id, 4U)); };
    }
    steps.exec = [&] {
      ::execv(r.program.c_str(), argv.data());
      // execv returns only when it failed, so errno is read at once, before another call can
      // change it.
      return errno;
    };
    Status restarted = updater::restart_program(r.program, steps);
    // Getting here means the process was not replaced, so even a good status is answered as an
    // error.
    return Error{restarted ? std::string("Tarnel could not be restarted") : restarted.error()};
  });
}

}  // namespace tarnel
