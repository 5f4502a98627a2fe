#!/usr/bin/python3
# A person's first run of the desktop client, through its windows alone:
# the welcome page, the connection to the server (address, user, password),
# the certificate question, quick setup, the finish page, the closing
# overlay, the tray's popup syncing, and the control centre that follows
# with the new task up to date, as the popup is then too. The program test
# and scripts/demo both walk it, so that the two never differ. The first
# download must last a while for the popup to be seen syncing: both have
# the test server send a large file's content slowly (a fault rule's pace).
#
#   first-run-journey.py --address HOST:PORT --user USER --password-file FILE
#                        [--shots DIR]
#
# With --shots, a screenshot of the whole screen is taken at each step into
# DIR (NN-step.png) and its path printed. Each step is printed as it begins;
# exit status 0 when the journey got through, 1 at the first step that did
# not (what the window showed goes to standard error).
import argparse
import importlib.util
import os
import subprocess
import sys
import time

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi-driver.py")
_spec = importlib.util.spec_from_file_location("atspi_driver", DRIVER)
driver = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(driver)

WIZARD = "Driftvale Backup"


class Journey:
    def __init__(self, shots):
        self.shots = shots
        self.count = 0

    def step(self, name):
        self.count += 1
        print("journey step %d: %s" % (self.count, name), flush=True)

    def shot(self, name):
        if not self.shots:
            return
        path = os.path.join(self.shots, "%02d-%s.png" % (self.count, name))
        # A page's texts reach the bus before the window has painted it.
        time.sleep(0.5)
        subprocess.run(["/usr/bin/import", "-window", "root", path], check=False)
        print("  screenshot: %s" % path, flush=True)

    def expect(self, verb, *rest, title=WIZARD, seconds=30):
        if not driver.until(verb, title, list(rest), seconds):
            raise RuntimeError("%s %s" % (verb, " ".join(rest)))

    # Opens the tray's popup, sees it show every text and puts it away
    # (Escape), so that the next look opens it afresh. Each look is a driver
    # of its own, whose event listener goes with it. The menu that opens the
    # popup is reached by keys a second after the click: on a loaded machine
    # it may not be up yet, and a second look follows.
    def popup(self, name, *texts):
        for _ in range(2):
            if subprocess.run([sys.executable, DRIVER, "popup", *texts]).returncode == 0:
                self.shot(name)
                subprocess.run(["xdotool", "key", "Escape"], check=False)
                return
            subprocess.run(["xdotool", "key", "Escape"], check=False)
        raise RuntimeError("the tray's popup shows %s" % " ".join(texts))


def walk(j, address, user, password):
    j.step("the welcome page")
    j.expect("texts", "Backup and Sync", "Start Now", seconds=60)
    j.shot("welcome")
    j.expect("press", "Start Now")

    j.step("the connection page: address, user and password")
    j.expect("texts", "Establish connection with your Quillmar NAS")
    j.expect("type", "Domain name or Hopwire ID", address)
    j.expect("type", "Username", user)
    j.expect("type", "Password", password)
    j.shot("connection")
    j.expect("press", "Next")

    j.step("the certificate question")
    j.expect("texts", "Proceed anyway", seconds=60)
    j.shot("certificate")
    j.expect("press", "Proceed anyway")

    j.step("the setup type: quick setup")
    j.expect("texts", "Quick setup", "Advanced setup", seconds=60)
    j.expect("press", "Quick setup")
    j.shot("setup-type")
    j.expect("press", "Next")

    j.step("the finish page")
    j.expect("texts", "Almost done", "We're ready to sync your data.")
    j.shot("finish")
    j.expect("press", "Done")

    j.step("the folder is ready")
    j.expect("contains", "Congratulations, your Driftvale folder is ready.", seconds=120)
    j.shot("ready")
    j.expect("press", "Done")

    j.step("the control centre shows the task")
    j.expect("texts", "Sync tasks", "Sync log", "Download history", "Global settings", seconds=60)
    # The tutorial lies over the window at its first show.
    j.expect("click", "Close")

    j.step("the tray shows syncing during the first download")
    j.popup("tray-syncing", "Syncing", "Currently syncing")

    j.step("the task is up to date, in the control centre and in the tray")
    j.expect("texts", address, "Driftvale (home): Up to date", seconds=180)
    j.shot("control-centre")
    j.popup("tray-up-to-date", "Up to date", "Recently changed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--shots")
    args = parser.parse_args()
    with open(args.password_file) as f:
        password = f.read().rstrip("\n")
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    journey = Journey(args.shots)
    try:
        walk(journey, args.address, args.user, password)
    except RuntimeError as e:
        print("journey failed at step %d: %s" % (journey.count, e), file=sys.stderr)
        return 1
    print("journey done", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
