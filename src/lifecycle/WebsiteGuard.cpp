#include "lifecycle/WebsiteGuard.hpp"

#include <algorithm>
#include <utility>

namespace kolvex {
namespace {

// At most one repair of a kind a second, so that the service never races another program
// that keeps rewriting the same thing. Ticks start a few milliseconds late by a varying amount,
// so the spacing allows that much: a strict second would skip every other tick.
constexpr double kRepairSpacing = 1.0;
constexpr double kTickJitter = 0.05;

}  // namespace

WebsiteGuard::WebsiteGuard(std::vector<GuardedKind> kinds)
    : kinds_(std::move(kinds)),
      states_(kinds_.size()),
      watchedBy_(kinds_.size()),
      watchComplete_(kinds_.size(), false) {}

void WebsiteGuard::tick(const GuardContext& context, platform::FileWatch* watch, double now) {
  follow(context, watch);
  for (std::size_t kind = 0; kind < kinds_.size(); ++kind) {
    if (states_[kind].due || polled(kind)) inspect(kind, context, now);
  }
}

void WebsiteGuard::changed(const std::filesystem::path& path, const GuardContext& context,
                           double now) {
  // Reports for an earlier block, or before the first tick of this one, are for the tick.
  if (blockId_ != context.block.commitment.id) return;
  for (std::size_t kind = 0; kind < kinds_.size(); ++kind) {
    if (std::ranges::find(watchedBy_[kind], path) == watchedBy_[kind].end()) continue;
    states_[kind].due = true;
    inspect(kind, context, now);
  }
}

void WebsiteGuard::stop(platform::FileWatch* watch) {
  // Every idle tick comes here: with nothing guarded there is nothing to do.
  if (!blockId_ && watching_.empty()) return;
  if (watch != nullptr)
    for (const auto& path : watching_) watch->unwatch(path);
  watching_.clear();
  blockId_.reset();
  states_.assign(kinds_.size(), KindState{});
  watchedBy_.assign(kinds_.size(), {});
  watchComplete_.assign(kinds_.size(), false);
}

std::string WebsiteGuard::summary() const {
  std::string text;
  for (std::size_t kind = 0; kind < kinds_.size(); ++kind) {
    if (states_[kind].repairs == 0) continue;
    text += text.empty() ? "put back: " : ", ";
    text += std::string(kinds_[kind].name) + " " + std::to_string(states_[kind].repairs) + "x";
  }
  return text;
}

// Watches the files of every kind. A kind whose files cannot all be watched is looked at on
// every tick instead.
void WebsiteGuard::follow(const GuardContext& context, platform::FileWatch* watch) {
  if (blockId_ != context.block.commitment.id) {
    stop(watch);
    blockId_ = context.block.commitment.id;
  }
  std::set<std::filesystem::path> wanted;
  for (std::size_t kind = 0; kind < kinds_.size(); ++kind) {
    watchedBy_[kind] = kinds_[kind].watched(context);
    bool complete = watch != nullptr;
    for (const auto& path : watchedBy_[kind]) {
      if (watch == nullptr) break;
      if (watching_.contains(path) || watch->watch(path)) {
        wanted.insert(path);
      } else {
        complete = false;
      }
    }
    watchComplete_[kind] = complete;
  }
  for (const auto& path : watching_)
    if (!wanted.contains(path)) watch->unwatch(path);
  watching_ = std::move(wanted);
}

bool WebsiteGuard::polled(std::size_t kind) const {
  return watchedBy_[kind].empty() || !watchComplete_[kind];
}

bool WebsiteGuard::paced(const KindState& state, double now) const {
  // A clock set back must not hold repairs off until it has caught up again.
  return !state.lastRepair || now < *state.lastRepair ||
         now - *state.lastRepair >= kRepairSpacing - kTickJitter;
}

void WebsiteGuard::inspect(std::size_t kind, const GuardContext& context, double now) {
  KindState& state = states_[kind];
  const GuardedKind& guarded = kinds_[kind];
  // Whatever happens below, a kind that is not found whole is looked at again on the next tick.
  state.due = true;
  if (!paced(state, now)) return;
  auto intact = guarded.intact(context);
  if (!intact) {
    noteFailure(kind, context,
                std::string("couldn't check the ") + guarded.name + ": " + intact.error().message);
    return;
  }
  if (!*intact) {
    state.lastRepair = now;
    if (auto repaired = guarded.repair(context); !repaired) {
      noteFailure(
          kind, context,
          std::string("couldn't put back the ") + guarded.name + ": " + repaired.error().message);
      return;
    }
    ++state.repairs;
    context.log(platform::Severity::warning, std::string("Kolvex blocker guard: put back the ") +
                                                 guarded.name + ", found gone or changed");
  }
  state.due = false;
  state.loggedFailure.reset();
}

void WebsiteGuard::noteFailure(std::size_t kind, const GuardContext& context,
                               const std::string& message) {
  KindState& state = states_[kind];
  if (state.loggedFailure == message) return;
  state.loggedFailure = message;
  context.log(platform::Severity::error, "Kolvex blocker guard: " + message);
}

}  // namespace kolvex
