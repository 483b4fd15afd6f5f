#include "CommandLine.hpp"
#include "client/ServiceClient.hpp"

namespace kolvex::tarnlock {

static_assert(client::AnswerLimits{}.quick == std::chrono::seconds(5) &&
                  client::AnswerLimits{}.start == std::chrono::minutes(2),
              "the help and the manual page name the limits of the requests");

// The same options as the manual page (packaging/tarnlock.1) and the bash completion.
std::string helpText() {
  return R"(tarnlock: keep distracting websites and apps out of reach for a while.

A block lasts until the time you choose is up, at most 10 hours. It cannot be
stopped early, not even by restarting the computer: choose the time with care.
A running block can only grow: more time, more websites, more apps.
While it runs, the listed websites stop loading in every browser and program,
and the listed apps are closed whenever they are opened.

Usage:
  tarnlock start --for DURATION [--site WEBSITE]... [--sites-file FILE]... [--app APP]... [--json]
  tarnlock status [--json]
  tarnlock extend --for DURATION [--json]
  tarnlock add [--site WEBSITE]... [--sites-file FILE]... [--app APP]... [--json]
  tarnlock apps [WORD]... [--json]
  tarnlock plan add|list|change|remove|keep ...   (see "tarnlock plan --help")
  tarnlock version [--json]
  tarnlock --help

An option's value may also follow an equals sign: --for=45m.

Commands:
  start     Start a block now.
  status    Show whether a block is running, what it blocks and how long it has left.
  extend    Add time to your running block: --for says how much. It ends at
            most 10 hours from now.
  add       Add websites and apps to your running block, with the options
            --site, --sites-file and --app of start, which may be given together.
  apps      List the apps you can block, with their name, ID, kind and file:
            those of the desktop menu, and the bundles in ~/Applications and
            /Applications. With WORDs, only those whose name or ID contains
            every one of them. Apps marked "protected" always stay available.
  version   Show the version of the blocker service.
  plan      Blocks that start by themselves on given days at a given time.
            Adding or strengthening a plan takes effect at once; removing or
            loosening one takes effect 24 hours after you ask.

Options of start (extend takes --for, add the others):
  --for DURATION      How long the block lasts: 45m, 2h, 1h30m, 90s, 1:30,
                      "2 hours", "90 min" or "1 h 30 min". A number without a
                      unit counts minutes. At most 10 hours. Given once. For
                      extend, how much longer the block lasts.
  --site WEBSITE      A website to block, such as example.com or a full address
                      like https://www.example.com/news. Repeat it for more.
                      International names may be typed as they are written,
                      such as bücher.de.
  --sites-file FILE   A file listing websites, separated by spaces, commas or
                      line breaks. May be given more than once.
  --app APP           An app to keep closed: its name as the menu shows it
                      (Firefox), its desktop ID (org.mozilla.firefox) or file
                      name (org.mozilla.firefox.desktop), the path of its
                      .desktop file, or a bundle folder ending in .app.
                      Repeat it for more.

Options of every command:
  --json              Print the outcome as one JSON object, for scripts, even
                      when the command line has a mistake.
  --socket PATH       Talk to the service over another socket than the
                      installed one, /run/com.orvane.kolvexapp.blocker.
  -h, --help          Show this help.

Examples:
  tarnlock start --for 45m --site example.com --site news.example.org
  tarnlock start --for=2h --sites-file ~/distractions.txt --app Firefox
  tarnlock apps chat
  tarnlock status
  tarnlock extend --for 30m
  tarnlock add --site video.example --app Firefox

Run tarnlock as yourself, not as root: the blocker service serves ordinary
users only, and shows a block only to the user who started it.

The service has 5 seconds to answer, and 2 minutes to start or grow a block. A
start or extend that got no answer in time may still have been carried out:
"tarnlock status" tells.

Exit status: 0 when the request succeeded, 1 otherwise.
)";
}

}  // namespace kolvex::tarnlock
