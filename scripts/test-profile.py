#!/usr/bin/env python3
"""Prints where a test run's time went, from ctest's own records of it: the
longest tests, the critical path through fixtures and dependencies, the
tests that a resource lock puts one after another, and every test whose
time limit is less than three times what it took.

    scripts/test-profile.py [BUILD_DIR] [--top N] [--junit FILE | --console FILE]

BUILD_DIR (default: build) is a configured build folder whose tests ran;
the times are those of its last ctest run (Testing/Temporary/LastTest.log,
else CTestCostData.txt, ctest's running mean of each test's time), or of a
JUnit file written by `ctest --output-junit FILE`, or of ctest's console
output saved to FILE. The graph comes from `ctest --show-only=json-v1` in
that folder. A benchmark, not a test: it prints figures and fails only when
it cannot read them.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# ctest's own limit when neither the test nor the preset sets one.
CTEST_DEFAULT_TIMEOUT_S = 1500
TIMEOUT_FACTOR = 3


def times_from_log(path):
    """{test: (seconds, status)} from a LastTest.log."""
    times, current = {}, None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            started = re.match(r"^\d+/\d+ Test: (.+)$", line.rstrip("\n"))
            if started:
                current = started.group(1)
                continue
            took = re.match(r"^Test time = +([0-9.]+) sec", line)
            if took and current:
                times[current] = [float(took.group(1)), "?"]
            outcome = re.match(r"^Test (Passed|Failed|Not Run)", line)
            if outcome and current in times:
                times[current][1] = outcome.group(1).lower()
            if line.startswith("Test Failed") and current and current not in times:
                times[current] = [0.0, "failed"]
    return {name: tuple(value) for name, value in times.items()}


def times_from_console(path):
    """From what ctest printed: "12/266 Test #7: name ....   Passed   1.23 sec"."""
    times = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            done = re.match(r"^\s*\d+/\d+ Test +#\d+: (.+?) \.*\s*(?:\*\*\*)?"
                            r"(Passed|Failed|Timeout|Not Run|Exception|Skipped)\b.*?([0-9.]+) sec\s*$", line)
            if done:
                times[done.group(1).strip()] = (float(done.group(3)), done.group(2).lower())
    return times


def times_from_costs(path):
    """From CTestCostData.txt: name, runs, mean seconds; failed ones after ---."""
    times, failed = {}, set()
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    if "---" in lines:
        failed = set(lines[lines.index("---") + 1:])
        lines = lines[:lines.index("---")]
    for line in lines:
        fields = line.rsplit(" ", 2)
        if len(fields) == 3:
            times[fields[0]] = (float(fields[2]), "failed" if fields[0] in failed else "passed")
    return times


def times_from_junit(path):
    times = {}
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        status = case.get("status") or ("failed" if case.find("failure") is not None else "run")
        times[case.get("name")] = (float(case.get("time", 0)), status)
    return times


def test_graph(build):
    listed = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                            capture_output=True, text=True)
    if listed.returncode != 0:
        sys.exit(f"test-profile: ctest cannot list the tests of {build}:\n{listed.stderr}")
    tests = {}
    for test in json.loads(listed.stdout)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        tests[test["name"]] = properties
    return tests


def preset_timeout(build):
    """The test preset's time limit, when the build folder is a preset's."""
    source = None
    cache = os.path.join(build, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache, encoding="utf-8", errors="replace") as f:
            found = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", f.read(), re.M)
            source = found and found.group(1)
    presets = os.path.join(source or "", "CMakePresets.json")
    if not source or not os.path.exists(presets):
        return None
    with open(presets, encoding="utf-8") as f:
        document = json.load(f)
    for configure in document.get("configurePresets", []):
        folder = configure.get("binaryDir", "").replace("${sourceDir}", source)
        if os.path.realpath(folder) != os.path.realpath(build):
            continue
        for test in document.get("testPresets", []):
            if test.get("configurePreset") == configure["name"]:
                timeout = test.get("execution", {}).get("timeout")
                if timeout:
                    return float(timeout)
    return None


def as_list(value):
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


def edges(tests):
    """{test: [tests that cannot start before it ends]} from fixtures and DEPENDS."""
    after = {name: set() for name in tests}
    setups, cleanups, users = {}, {}, {}
    for name, properties in tests.items():
        for fixture in as_list(properties.get("FIXTURES_SETUP")):
            setups.setdefault(fixture, []).append(name)
        for fixture in as_list(properties.get("FIXTURES_CLEANUP")):
            cleanups.setdefault(fixture, []).append(name)
        for fixture in as_list(properties.get("FIXTURES_REQUIRED")):
            users.setdefault(fixture, []).append(name)
        for needed in as_list(properties.get("DEPENDS")):
            if needed in after:
                after[needed].add(name)
    for fixture, required_by in users.items():
        for user in required_by:
            for setup in setups.get(fixture, []):
                if setup != user:
                    after[setup].add(user)
            for cleanup in cleanups.get(fixture, []):
                if cleanup != user:
                    after[user].add(cleanup)
    return after


def critical_path(tests, seconds):
    """The chain of tests, each waiting for the one before, that takes longest."""
    after = edges(tests)
    before_count = {name: 0 for name in tests}
    for name, followers in after.items():
        for follower in followers:
            before_count[follower] += 1
    ready = [name for name, count in before_count.items() if count == 0]
    finish, came_from = {}, {}
    for name in ready:
        finish[name] = seconds.get(name, 0.0)
    order = []
    while ready:
        name = ready.pop()
        order.append(name)
        for follower in after[name]:
            candidate = finish[name] + seconds.get(follower, 0.0)
            if candidate > finish.get(follower, -1.0):
                finish[follower], came_from[follower] = candidate, name
            before_count[follower] -= 1
            if before_count[follower] == 0:
                ready.append(follower)
    if len(order) != len(tests):
        print("note: the dependencies make a cycle; the critical path leaves it out")
    if not finish:
        return [], 0.0
    end = max(finish, key=finish.get)
    chain = [end]
    while chain[-1] in came_from:
        chain.append(came_from[chain[-1]])
    return list(reversed(chain)), finish[end]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--top", type=int, default=10)
    records = parser.add_mutually_exclusive_group()
    records.add_argument("--junit", help="a JUnit file of the run (ctest --output-junit)")
    records.add_argument("--console", help="what ctest printed during the run, saved to a file")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.junit:
        times, source = times_from_junit(args.junit), args.junit
    elif args.console:
        times, source = times_from_console(args.console), args.console
    else:
        source = os.path.join(build, "Testing", "Temporary", "LastTest.log")
        times = times_from_log(source) if os.path.exists(source) else {}
        if not times:
            source = os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")
            if not os.path.exists(source):
                sys.exit(f"test-profile: no record of a test run in {build}: run the tests there first")
            times = times_from_costs(source)
    if not times:
        sys.exit(f"test-profile: {source} records no test's time")
    tests = test_graph(build)
    seconds = {name: value[0] for name, value in times.items()}
    default_timeout = preset_timeout(build) or CTEST_DEFAULT_TIMEOUT_S

    total = sum(seconds.values())
    failed = sorted(name for name, (_, status) in times.items() if status not in ("passed", "run"))
    print(f"run: {source}")
    print(f"{len(times)} tests timed (of {len(tests)} listed), {total:.1f} s of test time in all"
          + (f"; not passed: {', '.join(failed)}" if failed else ""))

    print(f"\nthe {args.top} longest tests:")
    for name, took in sorted(seconds.items(), key=lambda item: -item[1])[:args.top]:
        print(f"  {took:8.1f} s  {name}")

    chain, length = critical_path({name: tests.get(name, {}) for name in set(tests) | set(seconds)}, seconds)
    print(f"\ncritical path through fixtures and dependencies: {length:.1f} s")
    elapsed = 0.0
    for name in chain:
        elapsed += seconds.get(name, 0.0)
        print(f"  {seconds.get(name, 0.0):8.1f} s  (ends at {elapsed:7.1f} s)  {name}")

    locks = {}
    for name, properties in tests.items():
        for lock in as_list(properties.get("RESOURCE_LOCK")):
            locks.setdefault(lock, []).append(name)
    if locks:
        print("\none after another (RESOURCE_LOCK):")
        for lock, holders in sorted(locks.items(), key=lambda item: -sum(seconds.get(n, 0.0) for n in item[1])):
            print(f"  {sum(seconds.get(n, 0.0) for n in holders):8.1f} s  {lock} ({len(holders)} tests)")

    tight = []
    for name, took in seconds.items():
        limit = float(tests.get(name, {}).get("TIMEOUT") or default_timeout)
        if limit < TIMEOUT_FACTOR * took:
            tight.append((took, limit, name))
    print(f"\ntime limits under {TIMEOUT_FACTOR} x this run's time: {len(tight) or 'none'}")
    for took, limit, name in sorted(tight, reverse=True):
        print(f"  {took:8.1f} s, limit {limit:6.0f} s  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
