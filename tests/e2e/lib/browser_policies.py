#!/usr/bin/python3
"""The browser policy files of a block, as the browser scenario writes them by hand and reads
back what the service wrote.

  browser_policies.py chromium SITE...            a managed policy of Chromium's that refuses
                                                  the names and turns DNS over HTTPS off
  browser_policies.py firefox ADMIN_FILE SITE...  the administrator's policies.json (or none,
                                                  when ADMIN_FILE is missing) with DNS over
                                                  HTTPS off and locked and the names refused
  browser_policies.py chromium-blocks DIR SITE    "yes" when a file in DIR refuses SITE and
                                                  turns DNS over HTTPS off
  browser_policies.py firefox-blocks FILE SITE KEY
                                                  "yes" when FILE refuses SITE, turns DNS over
                                                  HTTPS off and locked, and keeps the
                                                  administrator's policy KEY"""
import fnmatch
import glob
import json
import os
import sys


def patterns(sites):
    return [f"*://{name}/*" for site in sites for name in (site, f"www.{site}")]


def chromium(sites):
    names = [name for site in sites for name in (site, f"www.{site}")]
    return {"URLBlocklist": names, "DnsOverHttpsMode": "off"}


def firefox(admin_file, sites):
    document = {"policies": {}}
    if os.path.exists(admin_file):
        with open(admin_file) as file:
            document = json.load(file)
    policies = document.setdefault("policies", {})
    policies["DNSOverHTTPS"] = {"Enabled": False, "Locked": True}
    policies["WebsiteFilter"] = {"Block": patterns(sites)}
    return document


def chromium_blocks(directory, site):
    for name in sorted(glob.glob(os.path.join(directory, "*.json"))):
        try:
            with open(name) as file:
                policy = json.load(file)
        except (OSError, ValueError):
            continue
        # Chromium's own refusal is what the scenario checks; here only that the file names it.
        names = any(site in entry for entry in policy.get("URLBlocklist", []))
        if names and policy.get("DnsOverHttpsMode") == "off":
            return True
    return False


def firefox_blocks(path, site, admin_key):
    try:
        with open(path) as file:
            policies = json.load(file).get("policies", {})
    except (OSError, ValueError):
        return False
    blocked = policies.get("WebsiteFilter", {}).get("Block", [])
    # Firefox's own refusal is what the scenario checks; here only that the file names it.
    refuses = any(fnmatch.fnmatchcase(f"http://{site}/", pattern) or
                  fnmatch.fnmatchcase(f"http://x.{site}/", pattern) for pattern in blocked)
    doh = policies.get("DNSOverHTTPS", {})
    doh_off = doh.get("Enabled") is False and doh.get("Locked") is True
    return refuses and doh_off and admin_key in policies


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "chromium":
        print(json.dumps(chromium(arguments), indent=2))
    elif command == "firefox":
        print(json.dumps(firefox(arguments[0], arguments[1:]), indent=2))
    elif command == "chromium-blocks":
        print("yes" if chromium_blocks(*arguments) else "no")
    elif command == "firefox-blocks":
        print("yes" if firefox_blocks(*arguments) else "no")
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
