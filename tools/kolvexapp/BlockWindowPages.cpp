// The window's pages and bars, built once; what they show is set by BlockWindow::apply.
#include <adwaita.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>

#include "Accessible.hpp"
#include "BlockWindow.hpp"
#include "MainMenu.hpp"

namespace kolvex::app::gui {

namespace {

// As wide as the page grows; narrower windows, down to a phone's 360 px, shrink it.
constexpr int kPageWidth = 600;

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
  setAccessibleDescription(plansToggle_, "Blocks that start by themselves");
  plansToggle_.signal_toggled().connect([this] {
    if (plansToggle_.get_active()) plansModel_.refresh();
    showPage();
  });
  adw_header_bar_pack_start(ADW_HEADER_BAR(header), GTK_WIDGET(plansToggle_.gobj()));
  return managed(header);
}

Gtk::Widget& BlockWindow::makeBanner() {
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  texts->set_hexpand(true);
  wrapAnywhere(troubleText_);
  setAccessibleDescription(troubleText_, "Problem");
  texts->append(troubleText_);
  wrapAnywhere(troubleDetail_);
  troubleDetail_.set_selectable(true);
  setAccessibleDescription(troubleDetail_, "Problem details");
  troubleDetails_.set_child(troubleDetail_);
  setAccessibleName(troubleDetails_, "Details");
  texts->append(troubleDetails_);
  banner_.add_child(*texts);
  banner_.set_message_type(Gtk::MessageType::WARNING);
  // Not a mnemonic: GTK 4.8 would name the button "_Try Again Try Again".
  banner_.add_action_widget(*Gtk::make_managed<Gtk::Button>("Try Again"), 1);
  banner_.signal_response().connect([this](int) { model_.refresh(); });
  banner_.set_revealed(false);
  return banner_;
}

Gtk::Widget& BlockWindow::makePlanningPage() {
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 30);
  content->set_margin_top(24);
  content->set_margin_bottom(24);
  content->append(section("Length", duration_));
  content->append(section("Websites", websites_));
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

Gtk::Widget& BlockWindow::makeRunningPage() {
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  running_.set_margin_top(24);
  running_.set_margin_bottom(24);
  running_.append(growth_);
  scroller->set_child(clamped(running_, 12));
  return *scroller;
}

}  // namespace kolvex::app::gui
