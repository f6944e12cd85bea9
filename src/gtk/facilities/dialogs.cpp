// The dialog facility: file dialogs through GtkFileChooserNative. Paths the
// user picks join the file-system scope for this run (a folder by itself
// unless `recursive` is asked for).
//
//   open {options?: {title?, directory?, multiple?, recursive?, defaultPath?,
//                    filters?: [{name, extensions}]}}
//     -> null when cancelled, else the path, or a list of paths with `multiple`
//   save {options?: {title?, defaultPath?, filters?}}
//     -> null when cancelled, else the path; choosing an existing file asks
//        the user to confirm replacing it
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/facilities/command_args.h"
#include "core/facilities/facility_args.h"
#include "gtk/facilities/facility_parts.h"
#include "gtk/gobject_ptr.h"

namespace tarnel {
namespace {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  bool recursive = false;
  std::string default_path;
  std::vector<Filter> filters;
};

// The fields of the "options" argument, already known to be a map.
Result<DialogOptions> read_dialog_options(const Json& given, std::string_view command) {
  DialogOptions out;
  const Json* options = &given;
  auto title = read_optional_string(*options, "title", "options", command);
  if (!title) return Error{title.error()};
  out.title = title->value_or("");
  auto path = read_optional_string(*options, "defaultPath", "options", command);
  if (!path) return Error{path.error()};
  if (*path) {
    if (auto fault = path_text_fault(**path)) return Error{arg_error("options", command, *fault)};
  }
  out.default_path = path->value_or("");
  for (auto [field, target] : {std::pair{"directory", &out.directory}, std::pair{"multiple", &out.multiple},
                               std::pair{"recursive", &out.recursive}}) {
    auto flag = read_optional_bool(*options, field, "options", command);
    if (!flag) return Error{flag.error()};
    *target = flag->value_or(false);
  }
  auto filters = options->find("filters");
  if (filters != options->end() && !filters->is_null()) {
    if (!filters->is_array()) return Error{arg_error("options", command, invalid_type(*filters, "a sequence"))};
    for (const auto& f : *filters) {
      auto name = read_string_arg(f, "name", command);
      if (!name) return Error{arg_error("options", command, "each filter needs a `name` string")};
      auto extensions = read_string_list(f, "extensions", command);
      if (!extensions) return Error{arg_error("options", command, "each filter needs an `extensions` list")};
      out.filters.push_back(Filter{*name, *extensions});
    }
  }
  return out;
}

// GTK 3 matches patterns with letter case, so "md" becomes "*.[mM][dD]"
// and Plan.MD is offered too.
std::string case_blind_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char ch : extension) {
    auto c = static_cast<unsigned char>(ch);
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(static_cast<gchar>(c));
      pattern += g_ascii_toupper(static_cast<gchar>(c));
      pattern += ']';
    } else if (ch == '*' || ch == '?' || ch == '[' || ch == ']') {
      pattern += '[';
      pattern += ch;
      pattern += ']';
    } else {
      pattern += ch;
    }
  }
  return pattern;
}

// Owned by the chooser's "response" connection; the chooser itself by the
// shown dialog until it answers. A dialog still open when its window goes
// is closed, and the page told the call was cancelled, as for the opener.
struct PendingDialog {
  FacilityContext* ctx;
  GObjectPtr<GtkFileChooserNative> chooser;
  Reply reply;
  bool save;
  DialogOptions options;
  GObjectPtr<GCancellable> cancellable;
  gulong cancel_handler = 0;
  bool answered = false;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer user_data) {
  auto* pending = static_cast<PendingDialog*>(user_data);
  if (pending->answered) return;
  pending->answered = true;
  g_cancellable_disconnect(pending->cancellable.get(), pending->cancel_handler);
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) paths.emplace_back(static_cast<char*>(f->data));
    g_slist_free_full(files, g_free);
    for (const auto& path : paths) {
      pending->ctx->scope->allow_picked(path, pending->options.directory && pending->options.recursive);
    }
    if (!paths.empty()) result = pending->options.multiple ? Json(paths) : Json(paths.front());
  }
  // The dialog is finished with before the page hears about it; dropping
  // the chooser also frees `pending`, so the reply is taken out first.
  Reply reply = std::move(pending->reply);
  pending->chooser.reset();
  reply(std::move(result));
}

// Runs inside the cancellation, which may not disconnect its own handler;
// the cancellable is never cancelled twice.
void on_window_gone(GCancellable* /*cancellable*/, gpointer user_data) {
  auto* pending = static_cast<PendingDialog*>(user_data);
  if (pending->answered) return;
  pending->answered = true;
  Reply reply = std::move(pending->reply);
  // Held here so `pending` lives until the dialog is hidden.
  GObjectPtr<GtkFileChooserNative> chooser = std::move(pending->chooser);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
  reply(Error{"Operation was cancelled"});
}

void show_dialog(FacilityContext& ctx, bool save, DialogOptions options, Reply reply) {
  // Never so while a window exists (the cancelled one is replaced at once).
  if (g_cancellable_is_cancelled(ctx.window_work()) != FALSE) return reply(Error{"Operation was cancelled"});
  GtkWindow* parent = ctx.host.window ? ctx.host.window() : nullptr;
  GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = options.title.empty() ? nullptr : options.title.c_str();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
  auto* fc = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_local_only(fc, TRUE);
  if (!save) gtk_file_chooser_set_select_multiple(fc, options.multiple ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  for (const auto& filter : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      gtk_file_filter_add_pattern(f, ext == "*" ? "*" : case_blind_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(fc, f);  // takes the floating reference
  }
  const std::string& def = options.default_path;
  if (!def.empty()) {
    if (def.front() == '/' && g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, def.c_str());
    } else if (def.front() == '/') {
      GCharPtr dir(g_path_get_dirname(def.c_str()));
      GCharPtr base(g_path_get_basename(def.c_str()));
      gtk_file_chooser_set_current_folder(fc, dir.get());
      if (save) {
        gtk_file_chooser_set_current_name(fc, base.get());
      } else {
        gtk_file_chooser_set_filename(fc, def.c_str());
      }
    } else if (save) {
      gtk_file_chooser_set_current_name(fc, def.c_str());
    }
  }
  auto pending = std::make_unique<PendingDialog>(PendingDialog{&ctx, GObjectPtr<GtkFileChooserNative>(chooser),
                                                               std::move(reply), save, std::move(options),
                                                               ref_object(ctx.window_work())});
  PendingDialog* raw = pending.get();
  connect_owned(chooser, "response", G_CALLBACK(on_response), std::move(pending));
  raw->cancel_handler = g_cancellable_connect(raw->cancellable.get(), G_CALLBACK(on_window_gone), raw, nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Test hook: answers the open file dialog as a user would, choosing `paths`
// (or cancelling when none are given).
struct TestAnswer {
  GtkFileChooser* chooser;
  GObjectPtr<GtkDialog> dialog;
  std::vector<std::string> paths;
  Reply reply;
  int polls = 0;
};

gboolean answer_when_selected(gpointer user_data) {
  auto* answer = static_cast<TestAnswer*>(user_data);
  // The chooser loads the folder before it can select in it.
  std::vector<std::string> chosen;
  GSList* files = gtk_file_chooser_get_filenames(answer->chooser);
  for (GSList* f = files; f != nullptr; f = f->next) chosen.emplace_back(static_cast<char*>(f->data));
  g_slist_free_full(files, g_free);
  bool all = std::all_of(answer->paths.begin(), answer->paths.end(), [&](const std::string& p) {
    return std::find(chosen.begin(), chosen.end(), p) != chosen.end();
  });
  if (!all && ++answer->polls < 100) return G_SOURCE_CONTINUE;
  gtk_dialog_response(answer->dialog.get(), GTK_RESPONSE_ACCEPT);
  answer->reply(Json(all));
  return G_SOURCE_REMOVE;
}

void register_test_hooks(CommandRegistry& registry, FacilityContext& ctx) {
  // What the main window's destruction does to the calls made for its page,
  // without taking the page (and the test's session) away.
  registry.add("test_cancel_window_work", [c = &ctx](const Json& /*args*/) -> Result<Json> {
    c->cancel_window_work();
    return Json(nullptr);
  });
  registry.add_async("test_answer_file_dialog", [](const Json& args, Reply reply) {
    auto read = read_test_answer_file_dialog_args(args);
    if (!read) return reply(Error{read.error()});
    std::vector<std::string> paths = std::move(read->paths);
    GtkDialog* dialog = nullptr;
    g_autoptr(GList) toplevels = gtk_window_list_toplevels();
    for (GList* w = toplevels; w != nullptr; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
        dialog = GTK_DIALOG(w->data);
      }
    }
    if (dialog == nullptr) {
      reply(Error{"no file dialog is open"});
      return;
    }
    if (paths.empty()) {
      gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
      reply(Json(true));
      return;
    }
    auto* fc = GTK_FILE_CHOOSER(dialog);
    if (gtk_file_chooser_get_action(fc) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      GCharPtr dir(g_path_get_dirname(paths[0].c_str()));
      GCharPtr base(g_path_get_basename(paths[0].c_str()));
      gtk_file_chooser_set_current_folder(fc, dir.get());
      gtk_file_chooser_set_current_name(fc, base.get());
    } else if (gtk_file_chooser_get_action(fc) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
      gtk_file_chooser_set_current_folder(fc, paths[0].c_str());
    } else {
      for (const auto& p : paths) gtk_file_chooser_select_filename(fc, p.c_str());
    }
    auto answer = std::make_unique<TestAnswer>(TestAnswer{fc, ref_object(dialog), std::move(paths), std::move(reply)});
    g_timeout_add_full(G_PRIORITY_DEFAULT, 50, answer_when_selected, give_user_data(std::move(answer)),
                       destroy_user_data<TestAnswer>);
  });
}

}  // namespace

void register_dialog_commands(CommandRegistry& registry, FacilityContext& ctx) {
  FacilityContext* c = &ctx;
  registry.add_async("plugin:dialog|open", [c](const Json& args, Reply reply) {
    auto read = read_dialog_open_args(args);
    if (!read) return reply(Error{read.error()});
    auto options = read_dialog_options(read->options, "open");
    if (!options) {
      reply(Error{options.error()});
      return;
    }
    show_dialog(*c, false, std::move(*options), std::move(reply));
  });
  registry.add_async("plugin:dialog|save", [c](const Json& args, Reply reply) {
    auto read = read_dialog_save_args(args);
    if (!read) return reply(Error{read.error()});
    auto options = read_dialog_options(read->options, "save");
    if (!options) {
      reply(Error{options.error()});
      return;
    }
    options->directory = false;
    options->multiple = false;
    show_dialog(*c, true, std::move(*options), std::move(reply));
  });
  if (ctx.host.test_hooks) register_test_hooks(registry, ctx);
}

}  // namespace tarnel
