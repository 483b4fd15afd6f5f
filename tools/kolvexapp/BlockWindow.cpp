/*
 * Builds the main window once and afterwards only copies the view model's state into it. The
 * constructor makes all pages of a stack, and apply() takes a mask of changed parts and refreshes
 * just the sections concerned. User input goes the other way, as calls on the model such as
 * requestStart() or refresh(), and no handler here switches the page itself. The confirmation
 * dialog follows the model's page as well: showPage() opens it for the confirming page and closes
 * it for any other.
 */
#include "BlockWindow.hpp"

#include <adwaita.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>

#include "Accessible.hpp"
#include "MainMenu.hpp"

namespace kolvex::app::gui {

namespace {

// All bits set, so every test in apply() passes and the first call fills every section.
constexpr unsigned kEverything = ~0u;
// As wide as the page grows; narrower windows, down to a phone's 360 px, shrink it.
constexpr int kPageWidth = 600;

// Centres the child and caps its width. With the threshold equal to the maximum, the child takes
// the full width up to 600 and then stops growing. The margins count towards that: with 12 on each
// side, 576 are left for the content.
Gtk::Widget& clamped(Gtk::Widget& child, int margin) {
  GtkWidget* clamp = adw_clamp_new();
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), kPageWidth);
  adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), kPageWidth);
  adw_clamp_set_child(ADW_CLAMP(clamp), child.gobj());
  child.set_margin_start(margin);
  child.set_margin_end(margin);
  return managed(clamp);
}

// A titled part of the planning page; `suffix`, if any, sits at the end of the title's line.
Gtk::Widget& section(const std::string& title, Gtk::Widget& content,
                     Gtk::Widget* suffix = nullptr) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  auto* titleLine = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  titleLine->append(makeHeading(title));
  if (suffix != nullptr) titleLine->append(*suffix);
  box->append(*titleLine);
  box->append(content);
  return *box;
}

}  // namespace

// The callback given to the blocklists section ends in toast(), which needs the overlay made near
// the end of this constructor, so it must not be called while the window is still being built.
BlockWindow::BlockWindow(BlockViewModel& model)
    : model_(model),
      duration_(model),
      websites_(model),
      applications_(model),
      blocklists_(
          model, [this](const std::string& text, const std::string& button,
                        std::function<void()> action) { toast(text, button, std::move(action)); }) {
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
  auto* runningScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Never scrolling sideways means the content has to fit the width, which is why the long texts
  // wrap.
  runningScroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  running_.set_margin_top(24);
  running_.set_margin_bottom(24);
  runningScroller->set_child(clamped(running_, 12));
  pages_.add(*runningScroller, "running");
  pages_.add(makeOtherUserPage(), "otherUser");
  layout_.append(pages_);

  GtkWidget* overlay = adw_toast_overlay_new();
  toasts_ = ADW_TOAST_OVERLAY(overlay);
  adw_toast_overlay_set_child(toasts_, GTK_WIDGET(layout_.gobj()));
  set_child(managed(overlay));

  // Comes last because it selects a stack page by name and writes to widgets that must already be
  // in place.
  apply(kEverything);
}

BlockWindow::~BlockWindow() {
  // The dialog's signal carries a pointer to this window, so the dialog has to go before the
  // window does.
  closeConfirmation();
}

Gtk::Widget& BlockWindow::makeHeaderBar() {
  GtkWidget* header = adw_header_bar_new();
  auto* title = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  title->set_valign(Gtk::Align::CENTER);
  auto* name = Gtk::make_managed<Gtk::Label>("Kolvex");
  name->add_css_class("title");
  title->append(*name);
  subtitle_.add_css_class("subtitle");
  subtitle_.set_ellipsize(Pango::EllipsizeMode::END);
  // GTK 4.8 names a label by its text whenever the text is set: found by its description.
  setAccessibleDescription(subtitle_, "View");
  title->append(subtitle_);
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), GTK_WIDGET(title->gobj()));

  adw_header_bar_pack_end(ADW_HEADER_BAR(header), makeMainMenuButton().gobj());
  return managed(header);
}

void BlockWindow::addMenuActions() {
  addMainMenuActions(*this);
  // Leads to the same model call as the Start button, but showStart() greys out only the button,
  // not this action.
  add_action("start", [this] { model_.requestStart(); });
}

Gtk::Widget& BlockWindow::makeBanner() {
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  texts->set_hexpand(true);
  wrapAnywhere(troubleText_);
  setAccessibleDescription(troubleText_, "Problem");
  texts->append(troubleText_);
  wrapAnywhere(troubleDetail_);
  // Lets the user select and copy the details, for example into a problem report.
  troubleDetail_.set_selectable(true);
  setAccessibleDescription(troubleDetail_, "Problem details");
  troubleDetails_.set_child(troubleDetail_);
  setAccessibleName(troubleDetails_, "Details");
  texts->append(troubleDetails_);
  banner_.add_child(*texts);
  banner_.set_message_type(Gtk::MessageType::WARNING);
  // Not a mnemonic: GTK 4.8 would name the button "_Try Again Try Again".
  banner_.add_action_widget(*Gtk::make_managed<Gtk::Button>("Try Again"), 1);
  // The response number is ignored: whatever the bar reports leads to a refresh.
  banner_.signal_response().connect([this](int) { model_.refresh(); });
  // Stays folded away until showTrouble() finds a problem to show.
  banner_.set_revealed(false);
  return banner_;
}

Gtk::Widget& BlockWindow::makePlanningPage() {
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 30);
  content->set_margin_top(24);
  content->set_margin_bottom(24);
  content->append(section("Length", duration_));
  content->append(section("Websites", websites_));
  // The picker creates and updates the count label but does not place it; here it goes into the
  // title line.
  content->append(section("Applications", applications_, &applications_.count()));
  content->append(section("Saved Blocklists", blocklists_));

  // The page's one scroller; Start is under it, always in sight.
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller->set_vexpand(true);
  scroller->set_child(clamped(*content, 12));
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  page->append(*scroller);
  page->append(*Gtk::make_managed<Gtk::Separator>());
  page->append(makeStartBar());
  return *page;
}

Gtk::Widget& BlockWindow::makeStartBar() {
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  bar->set_margin_top(12);
  bar->set_margin_bottom(12);
  wrapAnywhere(startRefusal_);
  startRefusal_.add_css_class("error");
  setAccessibleDescription(startRefusal_, "Start refused");
  bar->append(startRefusal_);

  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  wrapAnywhere(startReason_);
  startReason_.set_hexpand(true);
  startReason_.add_css_class("dim-label");
  setAccessibleDescription(startReason_, "Why Start is unavailable");
  line->append(startReason_);
  start_.add_css_class("suggested-action");
  start_.add_css_class("pill");
  start_.set_valign(Gtk::Align::CENTER);
  start_.signal_clicked().connect([this] { model_.requestStart(); });
  line->append(start_);
  bar->append(*line);
  return clamped(*bar, 12);
}

Gtk::Widget& BlockWindow::makeWaitingPage(const std::string& text) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  box->set_valign(Gtk::Align::CENTER);
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->set_size_request(32, 32);
  spinner->start();
  box->append(*spinner);
  Gtk::Label& label = makeWrappingLabel(text);
  // makeWrappingLabel() aligns text to the left, so it is centred again to sit under the spinner.
  label.set_xalign(0.5);
  box->append(label);
  return *box;
}

Gtk::Widget& BlockWindow::makeOtherUserPage() {
  GtkWidget* page = adw_status_page_new();
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), "changes-prevent-symbolic");
  adw_status_page_set_title(ADW_STATUS_PAGE(page), "Another User's Block");
  adw_status_page_set_description(
      ADW_STATUS_PAGE(page),
      "A block started by another user is running on this computer. A new block can be "
      "started when it is over.");
  return managed(page);
}

// Brings the widgets in line with the model for the parts whose bits are set in `changes`.
// Sections are filled before showPage() runs, so a page already has its content when it comes into
// view.
void BlockWindow::apply(unsigned changes) {
  const auto changed = [changes](Change part) { return (changes & unsigned(part)) != 0; };
  if (changed(Change::trouble)) showTrouble();
  if (changed(Change::duration)) duration_.update();
  if (changed(Change::websites)) websites_.update();
  if (changed(Change::applications)) applications_.update();
  if (changed(Change::blocklists)) blocklists_.update();
  // Empty unless the model has a running block to show. A page change redraws the lists, and a
  // countdown change alone touches only the time, so a mask with both bits calls showLists() and
  // not showCountdown().
  if (auto view = model_.running()) {
    if (changed(Change::page))
      running_.showLists(*view);
    else if (changed(Change::countdown))
      running_.showCountdown(*view);
  }
  if (changed(Change::page)) showPage();
  // Not tied to a bit: the Start button and its texts are brought up to date after any change.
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

void BlockWindow::showPage() {
  const Page page = model_.page();
  const PageNames names = pageNames(page);
  // Pages are switched, never hidden: GTK 4.8 loses a stack's accessible children when a page
  // is hidden and shown again, so screen readers and tests read the subtitle to know the view.
  pages_.set_visible_child(names.child);
  subtitle_.set_text(names.subtitle);
  // Both calls do nothing when the dialog is already in the wanted state, so showPage() may run
  // repeatedly for the same page.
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
