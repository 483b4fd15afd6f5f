#include "BlockWindow.hpp"

#include <adwaita.h>

#include "Accessible.hpp"
#include "MainMenu.hpp"

namespace kolvex::app::gui {

namespace {

constexpr unsigned kEverything = ~0u;

}  // namespace

BlockWindow::BlockWindow(BlockViewModel& model, PlansViewModel& plans)
    : model_(model),
      duration_(model),
      websites_(model),
      applications_(model),
      blocklists_(model,
                  [this](const std::string& text, const std::string& button,
                         std::function<void()> action) { toast(text, button, std::move(action)); }),
      plans_(plans),
      plansModel_(plans) {
  set_title("Kolvex");
  set_default_size(640, 760);
  // Closed, it is only hidden: the application deletes it, and stays on while a block runs.
  set_hide_on_close(true);
  set_titlebar(makeHeaderBar());
  addMenuActions();

  layout_.append(makeBanner());
  pages_.set_vexpand(true);
  pages_.set_transition_type(Gtk::StackTransitionType::CROSSFADE);
  pages_.add(makeWaitingPage("Asking the blocker service…"), "loading");
  pages_.add(makePlanningPage(), "planning");
  pages_.add(makeWaitingPage("Starting the block…"), "starting");
  pages_.add(makeRunningPage(), "running");
  pages_.add(makeOtherUserPage(), "otherUser");
  pages_.add(plans_, "plans");
  layout_.append(pages_);

  GtkWidget* overlay = adw_toast_overlay_new();
  toasts_ = ADW_TOAST_OVERLAY(overlay);
  adw_toast_overlay_set_child(toasts_, GTK_WIDGET(layout_.gobj()));
  set_child(managed(overlay));

  apply(kEverything);
}

BlockWindow::~BlockWindow() {
  // The dialog's signal carries a pointer to this window, so the dialog has to go before the
  // window does.
  closeConfirmation();
}

void BlockWindow::addMenuActions() {
  addMainMenuActions(*this);
  // Leads to the same model call as the Start button, but showStart() greys out only the button,
  // not this action.
  add_action("start", [this] { model_.requestStart(); });
}

void BlockWindow::apply(unsigned changes) {
  const auto changed = [changes](Change part) { return (changes & unsigned(part)) != 0; };
  if (changed(Change::trouble)) showTrouble();
  if (changed(Change::duration)) duration_.update();
  if (changed(Change::websites)) websites_.update();
  if (changed(Change::applications)) applications_.update();
  if (changed(Change::blocklists)) blocklists_.update();
  if (auto view = model_.running()) {
    if (changed(Change::page))
      running_.showLists(*view);
    else if (changed(Change::countdown))
      running_.showCountdown(*view);
  }
  if (changed(Change::growth) || changed(Change::page)) {
    // A panel that opens (or opens anew for the other kind) starts empty.
    const auto growth = model_.growth();
    const std::optional<Growth> open = growth ? std::optional<Growth>(growth->kind) : std::nullopt;
    growth_.update(open && open != growthOpen_);
    growthOpen_ = open;
  }
  if (changed(Change::page)) showPage();
  showStart();
}

namespace {

struct PageNames {
  // Must match a name given to pages_.add() in the constructor, or the stack cannot find the page.
  const char* child;
  const char* subtitle;  // shown under the window title
};

PageNames pageNames(Page page) {
  switch (page) {
    case Page::loading:
      return {"loading", "Connecting…"};
    case Page::planning:
    // Confirming has no page of its own: the dialog stands over the plan, which stays visible
    // behind it.
    case Page::confirming:
      return {"planning", "Plan a Block"};
    case Page::starting:
      return {"starting", "Starting…"};
    case Page::running:
      return {"running", "Block Running"};
    case Page::otherUser:
      return {"otherUser", "Another User's Block"};
  }
  // Reached only by a value outside the cases above.
  return {"loading", ""};
}

}  // namespace

void BlockWindow::applyPlans() {
  plans_.update();
}

void BlockWindow::showPage() {
  const Page page = model_.page();
  if (plansToggle_.get_active()) {
    pages_.set_visible_child("plans");
    subtitle_.set_text("Plans");
    closeConfirmation();
    return;
  }
  const PageNames names = pageNames(page);
  // Pages are switched, never hidden: GTK 4.8 loses a stack's accessible children when a page
  // is hidden and shown again, so screen readers and tests read the subtitle to know the view.
  pages_.set_visible_child(names.child);
  subtitle_.set_text(names.subtitle);
  if (page == Page::confirming)
    openConfirmation();
  else
    closeConfirmation();
}

void BlockWindow::showTrouble() {
  const bool trouble = model_.trouble() != Trouble::none;
  troubleText_.set_text(trouble ? model_.troubleText() : "");
  const std::string detail = model_.troubleDetail();
  troubleDetail_.set_text(detail);
  // Without details there is nothing to unfold, so the expander disappears and only the message
  // remains.
  troubleDetails_.set_visible(!detail.empty());
  // Being busy is shown as information; other troubles are shown as warnings.
  banner_.set_message_type(model_.trouble() == Trouble::busy ? Gtk::MessageType::INFO
                                                             : Gtk::MessageType::WARNING);
  banner_.set_revealed(trouble);
}

void BlockWindow::showStart() {
  const auto refusal = model_.startRefusal();
  startRefusal_.set_text(refusal.value_or(""));
  startRefusal_.set_visible(refusal.has_value());
  const auto reason = model_.startReason();
  // Emptied but not hidden, unlike the refusal: this label takes up the spare width and so keeps
  // the Start button at the end of the line.
  startReason_.set_text(reason.value_or(""));
  start_.set_sensitive(model_.canStart());
}

void BlockWindow::toast(const std::string& text, const std::string& button,
                        std::function<void()> action) {
  AdwToast* toast = adw_toast_new(text.c_str());
  adw_toast_set_button_label(toast, button.c_str());
  // Counted in seconds; after that the toast leaves and its button can no longer be pressed.
  adw_toast_set_timeout(toast, 10);
  // The action is moved to the heap because it has to outlive this call. The signal connection
  // owns it, and the second lambda deletes it when the connection goes away, whether or not the
  // button was pressed.
  g_signal_connect_data(
      toast, "button-clicked",
      G_CALLBACK(+[](AdwToast*, void* data) { (*static_cast<std::function<void()>*>(data))(); }),
      new std::function<void()>(std::move(action)),
      [](void* data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags{});
  // The overlay takes over the toast, so it is not released here.
  adw_toast_overlay_add_toast(toasts_, toast);
}

void BlockWindow::openConfirmation() {
  // A page change can arrive while the dialog is open; without this test a second one would be put
  // over it.
  if (confirmation_) return;
  GtkWidget* dialog = adw_message_dialog_new(GTK_WINDOW(gobj()), "Start the Block?",
                                             model_.confirmationText().c_str());
  AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog);
  // Response ids and labels come in pairs up to the null pointer. onConfirmationResponse()
  // compares against the id "start", so the two must stay the same.
  adw_message_dialog_add_responses(message, "cancel", "Cancel", "start", "Start Block", nullptr);
  adw_message_dialog_set_response_appearance(message, "start", ADW_RESPONSE_SUGGESTED);
  // Enter and Escape both cancel, so a block starts only when the user deliberately picks that
  // button.
  adw_message_dialog_set_default_response(message, "cancel");
  adw_message_dialog_set_close_response(message, "cancel");
  g_signal_connect(dialog, "response", G_CALLBACK(onConfirmationResponse), this);
  confirmation_ = GTK_WINDOW(dialog);
  gtk_window_present(confirmation_);
}

void BlockWindow::closeConfirmation() {
  if (!confirmation_) return;
  // The member is cleared before the dialog is destroyed, so a nested call finds nothing left to
  // close.
  GtkWindow* dialog = std::exchange(confirmation_, nullptr);
  // Disconnected first, so that a response raised while the dialog goes away cannot reach the
  // model as a cancel.
  g_signal_handlers_disconnect_by_data(dialog, this);
  gtk_window_destroy(dialog);
}

// Forgets the dialog before calling the model. If the model's change comes back through apply()
// and showPage(), closeConfirmation() then returns at once instead of destroying the dialog inside
// its own signal.
void BlockWindow::onConfirmationResponse(void*, const char* response, void* self) {
  auto* window = static_cast<BlockWindow*>(self);
  // The dialog closes itself after this signal; only the model decides what comes next.
  window->confirmation_ = nullptr;
  // Compares the characters, not the pointers. Any other response, such as closing the dialog,
  // counts as a cancel.
  if (std::string_view(response) == "start") {
    window->model_.confirmStart();
  } else {
    window->model_.cancelStart();
    // Back where the user was, not at the top of the window.
    window->start_.grab_focus();
  }
}

}  // namespace kolvex::app::gui
