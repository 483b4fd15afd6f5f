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
  browser_policies.py firefox-off FILE KEY        "yes" when FILE turns DNS over HTTPS and the
                                                  preferences that fetch Encrypted Client Hello
                                                  configurations off and locked, adds no
                                                  WebsiteFilter, and keeps the administrator's
                                                  policy KEY
  browser_policies.py esr-grease-off FILE         "yes" when FILE locks Firefox ESR's GREASE
                                                  Encrypted Client Hello off"""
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


def firefox_off(path, admin_key):
    try:
        with open(path) as file:
            policies = json.load(file).get("policies", {})
    except (OSError, ValueError):
        return False
    doh = policies.get("DNSOverHTTPS", {})
    doh_off = doh.get("Enabled") is False and doh.get("Locked") is True
    preferences = policies.get("Preferences", {})
    locked_off = {"Value": False, "Status": "locked"}
    ech_off = all(preferences.get(name) == locked_off for name in
                  ("network.dns.echconfig.enabled", "network.dns.http3_echconfig.enabled"))
    # The name filter refuses the sites; a filter of Firefox's would outlive the block.
    return doh_off and ech_off and "WebsiteFilter" not in policies and admin_key in policies


def esr_grease_off(path):
    try:
        with open(path) as file:
            lines = file.read().splitlines()
    except OSError:
        return False
    return 'pref("security.tls.ech.grease_probability", 0, locked);' in lines


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "chromium":
        print(json.dumps(chromium(arguments), indent=2))
    elif command == "firefox":
        print(json.dumps(firefox(arguments[0], arguments[1:]), indent=2))
    elif command == "chromium-blocks":
        print("yes" if chromium_blocks(*arguments) else "no")
    elif command == "firefox-off":
        print("yes" if firefox_off(*arguments) else "no")
    elif command == "esr-grease-off":
        print("yes" if esr_grease_off(*arguments) else "no")
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
