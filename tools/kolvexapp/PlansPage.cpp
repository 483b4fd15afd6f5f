#include "PlansPage.hpp"

#include <gtkmm/flowbox.h>
#include <gtkmm/scrolledwindow.h>

#include <cctype>

#include "Accessible.hpp"

namespace kolvex::app::gui {

namespace {

constexpr std::array<const char*, 7> kDayLabels = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 7> kDayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                  "Friday", "Saturday", "Sunday"};

Gtk::Label& dimLabel(const std::string& text) {
  Gtk::Label& label = makeWrappingLabel(text);
  label.add_css_class("dim-label");
  return label;
}

// A labelled field of the form: the title above its input, and the input's name for screen
// readers, which says it is the plan's (the planning page has fields of the same titles).
Gtk::Widget& titled(const std::string& title, Gtk::Widget& input, Gtk::Widget* suffix = nullptr) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  auto* titleLine = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  titleLine->append(makeHeading(title));
  if (suffix != nullptr) titleLine->append(*suffix);
  box->append(*titleLine);
  box->append(input);
  return *box;
}

Gtk::Widget& field(const std::string& title, Gtk::Widget& input) {
  std::string name = title;
  name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  setAccessibleName(input, "Plan " + name);
  return titled(title, input);
}

}  // namespace

PlansPage::PlansPage(PlansViewModel& model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      model_(model),
      websites_(model, {.text = "Plan websites", .refusals = "Refused plan websites"}),
      applications_(model, {.search = "Search plan applications", .list = "Plan applications"}) {
  views_.set_vexpand(true);
  views_.add(makeList(), "list");
  views_.add(makeForm(), "form");
  append(views_);
  update();
}

Gtk::Widget& PlansPage::makeList() {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  box->set_margin(18);
  box->append(
      dimLabel("Plans start blocks by themselves on their days at their time. " +
               PlansViewModel::ruleText().substr(PlansViewModel::ruleText().find("Adding"))));
  wrapAnywhere(outcome_);
  outcome_.set_visible(false);
  box->append(outcome_);
  wrapAnywhere(problem_);
  problem_.add_css_class("error");
  problem_.set_visible(false);
  box->append(problem_);
  rows_.set_selection_mode(Gtk::SelectionMode::NONE);
  rows_.add_css_class("boxed-list");
  setAccessibleName(rows_, "Plans");
  box->append(rows_);
  auto* add = Gtk::make_managed<Gtk::Button>("Add Plan…");
  add->add_css_class("suggested-action");
  add->add_css_class("pill");
  add->set_halign(Gtk::Align::CENTER);
  add->signal_clicked().connect([this] { model_.beginAdd(); });
  box->append(*add);
  auto* scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
  scrolled->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scrolled->set_child(*box);
  return *scrolled;
}

Gtk::Widget& PlansPage::makeForm() {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 18);
  box->set_margin(18);
  formTitle_.add_css_class("title-2");
  wrapAnywhere(formTitle_);
  box->append(formTitle_);

  name_.signal_changed().connect([this] {
    if (!filling_) model_.setName(name_.get_text());
  });
  box->append(field("Name", name_));

  // Seven buttons fill one line where there is room and wrap at a phone's width.
  auto* dayRow = Gtk::make_managed<Gtk::FlowBox>();
  dayRow->set_selection_mode(Gtk::SelectionMode::NONE);
  dayRow->set_min_children_per_line(4);
  dayRow->set_max_children_per_line(7);
  dayRow->set_homogeneous(true);
  dayRow->set_column_spacing(6);
  dayRow->set_row_spacing(6);
  for (std::size_t day = 0; day < days_.size(); ++day) {
    days_[day].set_label(kDayLabels[day]);
    setAccessibleName(days_[day], kDayNames[day]);
    days_[day].signal_toggled().connect([this, day] {
      if (!filling_) model_.setDay(static_cast<int>(day), days_[day].get_active());
    });
    dayRow->append(days_[day]);
  }
  auto* daysBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  daysBox->append(makeHeading("Days"));
  daysBox->append(*dayRow);
  box->append(*daysBox);

  start_.set_input_purpose(Gtk::InputPurpose::DIGITS);
  start_.signal_changed().connect([this] {
    if (!filling_) model_.setStart(start_.get_text());
  });
  box->append(field("Start time", start_));
  length_.signal_changed().connect([this] {
    if (!filling_) model_.setLength(length_.get_text());
  });
  box->append(field("Length", length_));

  box->append(titled("Websites", websites_));
  box->append(titled("Applications", applications_, &applications_.count()));

  // Said before the plan is saved: the lock that makes a plan worth having.
  Gtk::Label& rule = makeWrappingLabel(PlansViewModel::ruleText());
  setAccessibleDescription(rule, "Rule");
  box->append(rule);
  wrapAnywhere(refusal_);
  refusal_.add_css_class("error");
  box->append(refusal_);

  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  reason_.add_css_class("dim-label");
  reason_.set_hexpand(true);
  wrapAnywhere(reason_);
  setAccessibleDescription(reason_, "Why the plan can't be saved yet");
  bar->append(reason_);
  auto* cancel = Gtk::make_managed<Gtk::Button>("Cancel");
  cancel->signal_clicked().connect([this] { model_.cancel(); });
  bar->append(*cancel);
  save_.add_css_class("suggested-action");
  save_.signal_clicked().connect([this] { model_.save(); });
  bar->append(save_);
  box->append(*bar);

  auto* scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
  scrolled->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scrolled->set_child(*box);
  return *scrolled;
}

void PlansPage::update() {
  const auto outcome = model_.outcome();
  outcome_.set_text(outcome.value_or(""));
  outcome_.set_visible(outcome.has_value());
  const auto problem = model_.listProblem();
  problem_.set_text(problem.value_or(""));
  problem_.set_visible(problem.has_value());
  fillRows();
  if (model_.dialogOpen() && !formShown_) fillForm();
  websites_.update();
  applications_.update();
  formShown_ = model_.dialogOpen();
  views_.set_visible_child(formShown_ ? "form" : "list");
  const auto refusal = model_.refusal();
  refusal_.set_text(refusal.value_or(""));
  refusal_.set_visible(refusal.has_value());
  const auto reason = model_.saveReason();
  reason_.set_text(reason.value_or(""));
  save_.set_sensitive(!reason && !model_.saving());
}

void PlansPage::fillRows() {
  while (auto* child = rows_.get_first_child()) rows_.remove(*child);
  for (const PlanRow& row : model_.rows()) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    box->set_margin(12);
    Gtk::Label& name = makeWrappingLabel(row.name);
    name.add_css_class("heading");
    box->append(name);
    box->append(makeWrappingLabel(row.schedule));
    box->append(dimLabel(row.next));
    if (!row.pending.empty()) box->append(dimLabel(row.pending));
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    buttons->set_halign(Gtk::Align::END);
    const auto button = [&](const std::string& label, const std::string& what,
                            std::function<void()> action) {
      auto* made = Gtk::make_managed<Gtk::Button>(label);
      setAccessibleName(*made, what + " " + row.name);
      made->signal_clicked().connect(std::move(action));
      buttons->append(*made);
    };
    const std::string id = row.id;
    button("Change…", "Change", [this, id] { model_.beginChange(id); });
    if (!row.pending.empty()) button("Keep", "Keep", [this, id] { model_.keep(id); });
    button("Remove", "Remove", [this, id] { model_.remove(id); });
    box->append(*buttons);
    rows_.append(*box);
  }
  if (model_.rows().empty()) {
    Gtk::Label& none = dimLabel("No plans yet.");
    none.set_margin(12);
    rows_.append(none);
  }
}

void PlansPage::fillForm() {
  filling_ = true;
  formTitle_.set_text(model_.changing() ? "Change Plan" : "New Plan");
  name_.set_text(model_.name());
  for (std::size_t day = 0; day < days_.size(); ++day)
    days_[day].set_active(model_.day(static_cast<int>(day)));
  start_.set_text(model_.startText());
  length_.set_text(model_.lengthText());
  filling_ = false;
}

}  // namespace kolvex::app::gui
