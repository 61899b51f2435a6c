#!/usr/bin/env python3
"""Runs the command_line switches of the README's Home Assistant recipes as
Home Assistant runs them: each command through the shell, the state
command's output stripped and read by the switch's value_template (Jinja2,
with `value` and, when the output is JSON, `value_json`); the switch is on
when the template gives "true" in any case.

Usage: home_assistant_recipe.py README BLOCK STEP...

BLOCK is the number of the recipe, counting the README's yaml blocks in its
"Home Assistant and scripts" section from 0. Each STEP is one of
  state:NAME   prints "NAME on" or "NAME off"
  on:NAME      runs command_on, prints "NAME turned on" or "NAME failed"
  off:NAME     runs command_off, the same with "off"
  states       runs every switch's command_state at once, as Home Assistant
               polls them, and prints their states in the order of the recipe

The recipe's netrc file (the README's block that starts with "machine ") is
written to a file of its own, whose path takes the place of the recipe's
/config/tavroctl.netrc, Home Assistant's folder: the one change made to the
commands. Exits 2 when Python lacks PyYAML or Jinja2.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

try:
    import jinja2
    import yaml
except ImportError as missing:
    print(f"home_assistant_recipe: {missing} (install python3-yaml and python3-jinja2)", file=sys.stderr)
    sys.exit(2)

NETRC_IN_RECIPE = "/config/tavroctl.netrc"


def section(readme, heading):
    lines = readme.splitlines()
    start = lines.index(heading)
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    return "\n".join(lines[start:end])


def fenced_blocks(text):
    """(info string, body) of every fenced block, in order."""
    return re.findall(r"^```([^\n]*)\n(.*?)^```", text, flags=re.MULTILINE | re.DOTALL)


def run_shell(command, timeout):
    try:
        done = subprocess.run(command, shell=True, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return 124, ""
    return done.returncode, done.stdout.decode("utf-8", "replace").strip()


def is_on(switch):
    _, value = run_shell(switch["command_state"], switch.get("command_timeout", 15))
    variables = {"value": value}
    try:
        variables["value_json"] = json.loads(value)
    except ValueError:
        pass
    rendered = jinja2.Environment().from_string(switch["value_template"]).render(variables)
    return rendered.strip().lower() == "true"


def main():
    readme_path, block, steps = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    with open(readme_path, encoding="utf-8") as readme:
        blocks = fenced_blocks(section(readme.read(), "## Home Assistant and scripts"))
    netrc = next(body for info, body in blocks if body.startswith("machine "))
    recipe = yaml.safe_load([body for info, body in blocks if info.strip() == "yaml"][block])
    with tempfile.TemporaryDirectory() as folder:
        netrc_path = os.path.join(folder, "tavroctl.netrc")
        with open(netrc_path, "w", encoding="utf-8") as file:
            file.write(netrc)
        switches = {}
        for entry in recipe["command_line"]:
            switch = {key: (value.replace(NETRC_IN_RECIPE, netrc_path) if isinstance(value, str) else value)
                      for key, value in entry["switch"].items()}
            switches[switch["name"]] = switch
        for step in steps:
            action, _, name = step.partition(":")
            if action == "state":
                print(f"{name} {'on' if is_on(switches[name]) else 'off'}", flush=True)
            elif action in ("on", "off"):
                switch = switches[name]
                code, _ = run_shell(switch["command_" + action], switch.get("command_timeout", 15))
                print(f"{name} {'turned ' + action if code == 0 else 'failed'}", flush=True)
            elif action == "states":
                with concurrent.futures.ThreadPoolExecutor(len(switches)) as pool:
                    states = list(pool.map(is_on, switches.values()))
                for switch_name, on in zip(switches, states):
                    print(f"{switch_name} {'on' if on else 'off'}", flush=True)
            else:
                sys.exit(f"home_assistant_recipe: unknown step {step}")


if __name__ == "__main__":
    main()
