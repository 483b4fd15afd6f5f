#include "PlanCommand.hpp"

namespace kolvex::tarnlock {

// The same options as the manual page (packaging/tarnlock.1) and the bash completion.
std::string planHelpText() {
  return R"(tarnlock plan: blocks that start by themselves, every week.

A plan starts a block on its days at its time, for its length, with no client
running and whoever is logged in. It is kept by the blocker service, so it
survives restarts. A plan whose time comes while your own block runs joins it;
while another user's block runs, it does not start, and "tarnlock status" says so.

Adding a plan, or making one stronger (more websites, apps or days, or a window
that holds the old one), takes effect at once. Removing a plan, or loosening it
in any other way, takes effect only 24 hours after you ask, however the clock
is set; until then the plan keeps starting its blocks as it was.

Usage:
  tarnlock plan add --name NAME --days DAYS --at TIME --for DURATION
                    [--site WEBSITE]... [--sites-file FILE]... [--app APP]...
                    [--time-zone ZONE] [--json]
  tarnlock plan list [--json]
  tarnlock plan change NAME [--name NEW] [--days DAYS] [--at TIME] [--for DURATION]
                    [--site WEBSITE]... [--sites-file FILE]... [--app APP]...
                    [--no-sites] [--no-apps] [--time-zone ZONE] [--json]
  tarnlock plan remove NAME [--json]
  tarnlock plan keep NAME [--json]

Commands:
  add       Make a new plan. At most 32 plans.
  list      Show your plans, the next start of each and any change waiting.
  change    Change a plan. Options left out keep what the plan has; --site,
            --sites-file and --app replace its websites or its apps.
  remove    Remove a plan, 24 hours from now.
  keep      Take back the change or removal that waits for a plan.

Options:
  --name NAME         The plan's name, one line of at most 64 characters.
  --days DAYS         mon-fri, sat-sun, mon,wed,fri, weekdays, weekends or daily.
  --at TIME           When the block starts, on the 24-hour clock: 9:00, 21:30.
                      A time that the change to summer time skips starts at the
                      first minute after it; one that repeats starts once.
  --for DURATION      How long the block lasts, in whole minutes: 45m, 3h,
                      1h30m. At most 10 hours.
  --site WEBSITE      A website to block. Repeat it for more.
  --sites-file FILE   A file listing websites.
  --app APP           An app to keep closed, as "tarnlock apps" names it.
  --no-sites          change: the plan blocks no websites.
  --no-apps           change: the plan keeps no apps closed.
  --time-zone ZONE    The time zone of the plan's clock, such as Europe/Berlin;
                      your own by default.
  --json              Print the outcome as one JSON object.
  --socket PATH       Talk to the service over another socket.

Examples:
  tarnlock plan add --name Work --days mon-fri --at 9:00 --for 3h --site example.com
  tarnlock plan change Work --for 4h
  tarnlock plan remove Work
)";
}

}  // namespace kolvex::tarnlock
