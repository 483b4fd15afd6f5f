#include "BlockWindow.hpp"

#include <adwaita.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include "Accessible.hpp"

namespace kolvex::app::gui {

namespace {

constexpr unsigned kEverything = ~0u;

Gtk::Widget& wrapped(GtkWidget* widget) {
  return *Gtk::manage(Glib::wrap(widget));
}

Gtk::Label& sectionHeading(const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->add_css_class("heading");
  label->set_margin_top(18);
  return *label;
}

}  // namespace

BlockWindow::BlockWindow(BlockViewModel& model)
    : model_(model), duration_(model), websites_(model), applications_(model), blocklists_(model) {
  set_title("Kolvex");
  set_default_size(640, 760);
  GtkWidget* header = adw_header_bar_new();
  auto* title = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  title->set_valign(Gtk::Align::CENTER);
  auto* name = Gtk::make_managed<Gtk::Label>("Kolvex");
  name->add_css_class("title");
  title->append(*name);
  subtitle_.add_css_class("subtitle");
  // GTK 4.8 names a label by its text whenever the text is set: found by its description.
  setAccessibleDescription(subtitle_, "View");
  title->append(subtitle_);
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), GTK_WIDGET(title->gobj()));
  set_titlebar(wrapped(header));

  troubleText_.set_wrap(true);
  troubleText_.set_xalign(0);
  troubleText_.set_hexpand(true);
  setAccessibleDescription(troubleText_, "Problem");
  banner_.add_child(troubleText_);
  banner_.set_message_type(Gtk::MessageType::WARNING);
  // Not a mnemonic: GTK 4.8 would name the button "_Try Again Try Again".
  banner_.add_action_widget(*Gtk::make_managed<Gtk::Button>("Try Again"), 1);
  banner_.signal_response().connect([this](int) { model_.refresh(); });
  banner_.set_revealed(false);
  layout_.append(banner_);

  pages_.set_vexpand(true);
  pages_.set_transition_type(Gtk::StackTransitionType::CROSSFADE);
  pages_.add(makeWaitingPage("Asking the blocker service…"), "loading");
  pages_.add(makePlanningPage(), "planning");
  pages_.add(makeWaitingPage("Starting the block…"), "starting");
  auto* runningScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  runningScroller->set_child(clamped(running_));
  pages_.add(*runningScroller, "running");
  pages_.add(makeOtherUserPage(), "otherUser");
  layout_.append(pages_);
  set_child(layout_);

  apply(kEverything);
}

BlockWindow::~BlockWindow() {
  closeConfirmation();
}

Gtk::Widget& BlockWindow::clamped(Gtk::Widget& child) {
  GtkWidget* clamp = adw_clamp_new();
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 560);
  adw_clamp_set_child(ADW_CLAMP(clamp), child.gobj());
  child.set_margin(18);
  return wrapped(clamp);
}

Gtk::Widget& BlockWindow::makePlanningPage() {
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  content->append(sectionHeading("Length"));
  content->append(duration_);
  content->append(sectionHeading("Websites"));
  content->append(websites_);
  content->append(sectionHeading("Applications"));
  content->append(applications_);
  content->append(sectionHeading("Saved Blocklists"));
  content->append(blocklists_);

  startRefusal_.set_wrap(true);
  startRefusal_.set_margin_top(18);
  startRefusal_.add_css_class("error");
  setAccessibleDescription(startRefusal_, "Start refused");
  content->append(startRefusal_);
  start_.add_css_class("suggested-action");
  start_.add_css_class("pill");
  start_.set_halign(Gtk::Align::CENTER);
  start_.set_margin_top(18);
  start_.signal_clicked().connect([this] { model_.requestStart(); });
  content->append(start_);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller->set_child(clamped(*content));
  return *scroller;
}

Gtk::Widget& BlockWindow::makeWaitingPage(const std::string& text) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  box->set_valign(Gtk::Align::CENTER);
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->set_size_request(32, 32);
  spinner->start();
  box->append(*spinner);
  box->append(*Gtk::make_managed<Gtk::Label>(text));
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
  return wrapped(page);
}

void BlockWindow::apply(unsigned changes) {
  const auto changed = [changes](Change part) { return (changes & unsigned(part)) != 0; };
  if (changed(Change::trouble)) showTrouble();
  if (changed(Change::duration)) duration_.update();
  if (changed(Change::websites)) websites_.update();
  if (changed(Change::applications)) applications_.update();
  if (changed(Change::blocklists)) blocklists_.update();
  if (changed(Change::startRefusal)) showStartRefusal();
  if (auto view = model_.running()) {
    if (changed(Change::page))
      running_.showLists(*view);
    else if (changed(Change::countdown))
      running_.showCountdown(*view);
  }
  if (changed(Change::page)) showPage();
  start_.set_sensitive(model_.canStart());
}

namespace {

struct PageNames {
  const char* child;
  const char* subtitle;  // shown under the window title
};

PageNames pageNames(Page page) {
  switch (page) {
    case Page::loading:
      return {"loading", "Connecting…"};
    case Page::planning:
    case Page::confirming:
      return {"planning", "Plan a Block"};
    case Page::starting:
      return {"starting", "Starting…"};
    case Page::running:
      return {"running", "Block Running"};
    case Page::otherUser:
      return {"otherUser", "Another User's Block"};
  }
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
  if (page == Page::confirming)
    openConfirmation();
  else
    closeConfirmation();
}

void BlockWindow::showTrouble() {
  const bool trouble = model_.trouble() != Trouble::none;
  troubleText_.set_text(trouble ? model_.troubleText() : "");
  banner_.set_message_type(model_.trouble() == Trouble::busy ? Gtk::MessageType::INFO
                                                             : Gtk::MessageType::WARNING);
  banner_.set_revealed(trouble);
}

void BlockWindow::showStartRefusal() {
  const auto refusal = model_.startRefusal();
  startRefusal_.set_text(refusal.value_or(""));
  startRefusal_.set_visible(refusal.has_value());
}

void BlockWindow::openConfirmation() {
  if (confirmation_) return;
  GtkWidget* dialog = adw_message_dialog_new(GTK_WINDOW(gobj()), "Start the Block?",
                                             model_.confirmationText().c_str());
  AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog);
  adw_message_dialog_add_responses(message, "cancel", "Cancel", "start", "Start Block", nullptr);
  adw_message_dialog_set_response_appearance(message, "start", ADW_RESPONSE_SUGGESTED);
  adw_message_dialog_set_default_response(message, "cancel");
  adw_message_dialog_set_close_response(message, "cancel");
  g_signal_connect(dialog, "response", G_CALLBACK(onConfirmationResponse), this);
  confirmation_ = GTK_WINDOW(dialog);
  gtk_window_present(confirmation_);
}

void BlockWindow::closeConfirmation() {
  if (!confirmation_) return;
  GtkWindow* dialog = std::exchange(confirmation_, nullptr);
  g_signal_handlers_disconnect_by_data(dialog, this);
  gtk_window_destroy(dialog);
}

void BlockWindow::onConfirmationResponse(void*, const char* response, void* self) {
  auto* window = static_cast<BlockWindow*>(self);
  // The dialog closes itself after this signal; only the model decides what comes next.
  window->confirmation_ = nullptr;
  if (std::string_view(response) == "start")
    window->model_.confirmStart();
  else
    window->model_.cancelStart();
}

}  // namespace kolvex::app::gui
