/*
 * Turns the model's saved blocklists into rows and hands saving, loading, renaming, deleting and
 * undoing back to the model. The constructor builds the fixed frame once, while `update` empties
 * and refills the list rows and the problem texts from what the model holds. Nothing here calls
 * `update`, so a change becomes visible only when the panel's owner calls it. Overwriting and
 * renaming wait for the answer to a dialog; loading and deleting wait for the main loop to be
 * idle.
 */
#include "BlocklistPanel.hpp"

#include <adwaita.h>
#include <glibmm/main.h>
#include <gtkmm/entry.h>
#include <gtkmm/window.h>

#include "Accessible.hpp"

namespace kolvex::app::gui {

namespace {

std::string quoted(const std::string& text) {
  return "\u201C" + text + "\u201D";
}

// An icon has no text of its own, so `name` serves both as the tooltip and as what a screen reader
// says. The button is managed: the row it is added to owns it, and the reference is good only as
// long as that row.
Gtk::Button& iconButton(const char* icon, const std::string& name) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_icon_name(icon);
  button->set_valign(Gtk::Align::CENTER);
  button->add_css_class("flat");
  button->set_tooltip_text(name);
  setAccessibleName(*button, name);
  return *button;
}

// A question with a cancel and a second answer; `answer` runs only for the second one.
GtkWidget* askDialog(Gtk::Widget& from, const std::string& heading, const std::string& body,
                     const char* response, const char* label, AdwResponseAppearance appearance,
                     std::function<void(GtkWidget* dialog)> answer) {
  // Outside a window the cast gives null, and the dialog then opens without a parent.
  auto* window = dynamic_cast<Gtk::Window*>(from.get_root());
  GtkWidget* dialog =
      adw_message_dialog_new(window ? window->gobj() : nullptr, heading.c_str(), body.c_str());
  AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog);
  // The id and label pairs are variadic and end at the null pointer. "cancel" is taken, so
  // `response` has to be another id, or cancelling would run the answer.
  adw_message_dialog_add_responses(message, "cancel", "Cancel", response, label, nullptr);
  adw_message_dialog_set_response_appearance(message, response, appearance);
  // Return never destroys: a destructive answer has to be chosen.
  adw_message_dialog_set_default_response(
      message, appearance == ADW_RESPONSE_DESTRUCTIVE ? "cancel" : response);
  // Escape or closing the dialog reports "cancel" as well, which doesn't match `response`, so
  // nothing is run.
  adw_message_dialog_set_close_response(message, "cancel");
  // Its answer acts on the panel: it goes with the window.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), true);
  // Lives on the heap because the answer comes long after this function has returned; the signal
  // connection owns it and deletes it when the connection goes, at the latest with the dialog.
  struct Answer {
    std::string response;
    std::function<void(GtkWidget*)> run;
  };
  auto* handler = new Answer{response, std::move(answer)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkWidget* self, const char* given, void* data) {
        auto* answer = static_cast<Answer*>(data);
        if (answer->response == given) answer->run(self);
      }),
      handler, [](void* data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags{});
  // Handed back unpresented, so that a caller can still add to it, as `askNewName` does with its
  // entry.
  return dialog;
}

// Rows are rebuilt on every change of the lists: what a row's own button or activation does
// runs after its handler has returned, so that the row is never destroyed from inside it.
void later(std::function<void()> action) {
  Glib::signal_idle().connect_once(std::move(action));
}

}  // namespace

BlocklistPanel::BlocklistPanel(BlockViewModel& model, Toast toast)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12), model_(model), toast_(std::move(toast)) {
  GtkWidget* nameRow = adw_entry_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(nameRow), "Blocklist name");
  name_ = GTK_EDITABLE(nameRow);
  setAccessibleDescription(managed(nameRow),
                           "Return saves the websites and applications under this name");
  save_.set_valign(Gtk::Align::CENTER);
  save_.set_tooltip_text("Save the websites and applications under this name");
  save_.signal_clicked().connect([this] { save(); });
  adw_entry_row_add_suffix(ADW_ENTRY_ROW(nameRow), GTK_WIDGET(save_.gobj()));
  // Return in the row ends in the same `save` as the button. `this` travels as the plain data
  // pointer that the static handlers cast back.
  g_signal_connect(nameRow, "entry-activated", G_CALLBACK(onNameActivated), this);
  g_signal_connect(nameRow, "changed", G_CALLBACK(onNameChanged), this);
  nameList_.add_css_class("boxed-list");
  nameList_.set_selection_mode(Gtk::SelectionMode::NONE);
  nameList_.append(managed(nameRow));
  setAccessibleName(nameList_, "Save as a blocklist");
  append(nameList_);

  lists_.add_css_class("boxed-list");
  lists_.set_selection_mode(Gtk::SelectionMode::NONE);
  setAccessibleName(lists_, "Saved blocklists");
  append(lists_);

  // Never hidden, only emptied (see the websites' refusals); the button alone comes and goes.
  setAccessibleName(problemTexts_, "Blocklist problems");
  problems_.append(problemTexts_);
  dismiss_.set_halign(Gtk::Align::START);
  setAccessibleName(dismiss_, "Dismiss the problems");
  dismiss_.signal_clicked().connect([this] { model_.dismissBlocklistProblems(); });
  problems_.append(dismiss_);
  append(problems_);
  // The row starts empty and reports "changed" only on an edit, so the first state has to be set
  // by hand.
  save_.set_sensitive(false);
}

// Rows are thrown away and made anew, not compared, so no pointer to a row may be kept across a
// call. The name row is left alone, and a half-typed name survives.
void BlocklistPanel::update() {
  while (auto* child = lists_.get_first_child()) lists_.remove(*child);
  const auto lists = model_.blocklists();
  for (const BlocklistRow& list : lists) lists_.append(makeRow(list));
  lists_.set_visible(!lists.empty());

  while (auto* child = problemTexts_.get_first_child()) problemTexts_.remove(*child);
  const auto problems = model_.blocklistProblems();
  for (const std::string& problem : problems) {
    Gtk::Label& label = makeWrappingLabel(problem);
    label.add_css_class("error");
    problemTexts_.append(label);
  }
  dismiss_.set_visible(!problems.empty());
}

// The handlers copy the name: `list` belongs to the local copy in `update`, which is gone by the
// time a button is pressed.
Gtk::Widget& BlocklistPanel::makeRow(const BlocklistRow& list) {
  GtkWidget* made = adw_action_row_new();
  AdwActionRow* row = ADW_ACTION_ROW(made);
  // Set before the title, because a name is free text: "R&D" has to show as typed and not be
  // parsed as markup.
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), false);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), list.name.c_str());
  adw_action_row_set_title_lines(row, 1);
  adw_action_row_set_subtitle(row, list.summary.c_str());
  adw_action_row_set_subtitle_lines(row, 1);
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(made), true);
  // Named by its title; what it holds is its description.
  Gtk::Widget& widget = managed(made);
  setAccessibleDescription(widget, list.summary);
  // The function object belongs to the connection and is deleted with it. Activation only queues
  // the load with its own copy of the name, so it still works if the row has gone by then.
  g_signal_connect_data(
      made, "activated", G_CALLBACK(+[](AdwActionRow*, void* data) {
        auto* load = static_cast<std::function<void()>*>(data);
        (*load)();
      }),
      new std::function<void()>(
          [this, name = list.name] { later([this, name] { model_.loadBlocklist(name); }); }),
      [](void* data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags{});

  Gtk::Button& rename = iconButton("document-edit-symbolic", "Rename " + list.name);
  // Needs no `later`: it only opens a dialog, and the rows stay as they are while the handler
  // runs.
  rename.signal_clicked().connect([this, name = list.name] { askNewName(name); });
  adw_action_row_add_suffix(row, GTK_WIDGET(rename.gobj()));
  Gtk::Button& remove = iconButton("user-trash-symbolic", "Delete " + list.name);
  // The local button hides the method of the same name, hence `this->remove`.
  remove.signal_clicked().connect(
      [this, name = list.name] { later([this, name] { this->remove(name); }); });
  adw_action_row_add_suffix(row, GTK_WIDGET(remove.gobj()));
  return widget;
}

void BlocklistPanel::onNameActivated(GtkWidget*, void* self) {
  static_cast<BlocklistPanel*>(self)->save();
}

void BlocklistPanel::onNameChanged(GtkEditable* row, void* self) {
  static_cast<BlocklistPanel*>(self)->save_.set_sensitive(*gtk_editable_get_text(row) != '\0');
}

// Return gets here even while the button is insensitive, so the empty name is checked again. A
// name already in use saves nothing until the dialog is answered.
void BlocklistPanel::save() {
  const std::string name = gtk_editable_get_text(name_);
  if (name.empty()) return;
  if (model_.hasBlocklist(name)) return askToReplace(name);
  model_.saveBlocklist(name);
}

void BlocklistPanel::askToReplace(const std::string& name) {
  GtkWidget* dialog = askDialog(
      *this, "Replace " + quoted(name) + "?",
      "A blocklist with this name is saved already. Replacing it keeps only the websites and "
      "applications chosen now.",
      "replace", "Replace", ADW_RESPONSE_DESTRUCTIVE,
      [this, name](GtkWidget*) { model_.saveBlocklist(name); });
  gtk_window_present(GTK_WINDOW(dialog));
}

void BlocklistPanel::askNewName(const std::string& name) {
  // Owned by the dialog once it is the extra child. The answer runs while the dialog still exists,
  // so the plain pointer is good there.
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_text(name);
  // Return in the entry gives the default response, which is "rename" here because the appearance
  // is not destructive.
  entry->set_activates_default(true);
  setAccessibleName(*entry, "New name");
  GtkWidget* dialog = askDialog(*this, "Rename " + quoted(name), "", "rename", "Rename",
                                ADW_RESPONSE_SUGGESTED, [this, name, entry](GtkWidget*) {
                                  const std::string to = entry->get_text();
                                  // An unchanged name asks nothing of the model; any other text,
                                  // even an empty one, is passed on as typed.
                                  if (to != name) model_.renameBlocklist(name, to);
                                });
  adw_message_dialog_set_extra_child(ADW_MESSAGE_DIALOG(dialog), GTK_WIDGET(entry->gobj()));
  gtk_window_present(GTK_WINDOW(dialog));
}

// The model is asked afterwards which list it deleted: if it doesn't name this one, no toast
// offers an Undo.
void BlocklistPanel::remove(const std::string& name) {
  model_.deleteBlocklist(name);
  if (model_.deletedBlocklist() != name) return;
  toast_(quoted(name) + " deleted", "Undo", [this] { model_.undoDeleteBlocklist(); });
}

}  // namespace kolvex::app::gui
