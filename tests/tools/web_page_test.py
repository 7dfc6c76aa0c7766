#!/usr/bin/env python3
"""The page of `thermometer-sim --serve` in a real browser (headless Chromium through Selenium).

    web_page_test.py PROGRAM CHROMEDRIVER SCREENSHOT [IMAGE_ELF]

The page loads and shows the start screen; the canvas shows exactly the display RAM of the frame
it drew; pause holds virtual time and a step runs one pass; a click on BTN1 brings "Temp:";
30 degrees on the sensor are shown as 30.0 within two passes; a conversion that times out shows
"Error:" and the next pass recovers; a display that does not acknowledge shows in the bus list;
the trace downloaded from the page parses and holds all of it. The page is saved as SCREENSHOT.
A scenario runs with the page, which shows its expectations as they hold or fail. With
IMAGE_ELF, the image core serves the same page.
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

CYCLES_PER_MS = 16000
PANEL = (6, 10, 22)
LIT = (190, 245, 255)  # full contrast, as the firmware sets it
SCALE, MARGIN = 4, 8
PASS_MS = 620  # a main-loop pass (about 601 ms on the host core, 607 on the image core)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)
    return condition


class Served:
    """The program serving the board on a free port."""

    def __init__(self, program, *args):
        self.process = subprocess.Popen([program, "--serve", "0", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        found = re.search(r"http://127\.0\.0\.1:\d+/", line)
        if not found:
            self.process.kill()
            raise RuntimeError("the program did not print its address: " + line + self.process.stderr.read())
        self.url = found.group(0)

    def stop(self):
        """Ends the run as Ctrl-C does; its exit status, standard output and standard error."""
        self.process.send_signal(signal.SIGINT)
        out, err = self.process.communicate(timeout=30)
        return self.process.returncode, out, err


def browser(download_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1400,1500", "--no-first-run", "--disable-extensions"):
        options.add_argument(arg)
    options.add_experimental_option("prefs", {"download.default_directory": download_dir,
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


def wait_for(driver, script, what, seconds=20):
    """Waits until `script` (a JavaScript expression) is true in the page; its last value."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = driver.execute_script("try { return " + script + "; } catch (e) { return null; }")
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("the page never showed " + what)


def lines_are(first, second=None):
    test = "thermo.frame && thermo.frame.lines && thermo.frame.lines[0] === " + json.dumps(first)
    if second is not None:
        test += " && thermo.frame.lines[1] === " + json.dumps(second)
    return test


def canvas_against_ram(driver):
    """The canvas and the frame it drew, read in one go: the pixel in each glass pixel's square
    and in the seam beside it, and the RAM that came with the frame."""
    got = driver.execute_script("""
        const canvas = document.getElementById('glass');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const px = (x, y) => { const i = 4 * (y * canvas.width + x); return [data[i], data[i + 1], data[i + 2]]; };
        const inside = [], seam = [];
        for (let y = 0; y < 64; ++y) for (let x = 0; x < 128; ++x) {
          inside.push(px(8 + 4 * x + 1, 8 + 4 * y + 1));
          seam.push(px(8 + 4 * x + 3, 8 + 4 * y + 3));
        }
        return {inside, seam, ram: thermo.frame.ram, cycle: thermo.frame.cycle, number: thermo.frame.number,
                brightness: thermo.frame.brightness};
    """)
    ram = bytes.fromhex(got["ram"])
    wrong = 0
    lit = 0
    for y in range(64):
        for x in range(128):
            on = (ram[x + 128 * (y // 8)] >> (y % 8)) & 1
            lit += on
            if tuple(got["inside"][y * 128 + x]) != (LIT if on else PANEL):
                wrong += 1
            if tuple(got["seam"][y * 128 + x]) != PANEL:
                wrong += 1
    return got, wrong, lit


def click(driver, element_id):
    driver.find_element(By.ID, element_id).click()


def state(driver, field):
    return driver.execute_script("return thermo.state && thermo.state." + field + ";")


def host_core(driver, served, downloads):
    driver.get(served.url)
    wait_for(driver, lines_are("Start", "screen"), '"Start" over "screen"')
    check(driver.find_element(By.ID, "core").text == "host core", "the page names the host core")

    got, wrong, lit = canvas_against_ram(driver)
    check(got["brightness"] == 255, "the firmware sets full contrast")
    check(lit > 100, "the start screen lights pixels (%d)" % lit)
    check(wrong == 0, "the canvas shows the frame's RAM: %d of 16384 pixels wrong" % wrong)
    start_frame = (got["cycle"], got["ram"])

    # Pause holds virtual time; a step runs one pass: exactly one more frame, then paused again.
    click(driver, "pause")
    wait_for(driver, "thermo.state.paused", "the run paused")
    paused_at = state(driver, "cycle")
    time.sleep(0.3)
    check(state(driver, "cycle") == paused_at, "virtual time stands still while paused")
    frames = state(driver, "counters.frames")
    click(driver, "step")
    wait_for(driver, "thermo.state.paused && thermo.state.counters.frames > %d" % frames, "the step's frame")
    check(state(driver, "counters.frames") == frames + 1, "a step runs one pass: one frame")
    click(driver, "run")
    wait_for(driver, "!thermo.state.paused", "the run going on")

    # BTN1 by a click: press and release.
    ActionChains(driver).click(driver.find_element(By.CSS_SELECTOR, '.board-button[data-button="1"]')).perform()
    wait_for(driver, lines_are("Temp:", "25.0"), '"Temp:" over 25.0 after BTN1', 10)

    # 30 degrees through the number field.
    field = driver.find_element(By.ID, "celsius")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("30", Keys.TAB)
    wait_for(driver, lines_are("Temp:", "30.0"), '"Temp:" over 30.0', 10)

    # A conversion that never ends: the firmware shows the error, the next pass recovers.
    click(driver, "fault-adc")
    wait_for(driver, lines_are("Error:", "3"), '"Error:" over 3 after the conversion time-out', 10)
    wait_for(driver, lines_are("Temp:", "30.0"), "the reading back after the error", 10)

    # A display that does not acknowledge, for 1.5 s (its passes refused the whole time): the bus
    # list shows it, and the display comes back with the set-up and a frame.
    driver.find_element(By.ID, "nack-for").clear()
    driver.find_element(By.ID, "nack-for").send_keys("1.5s")
    frames = state(driver, "counters.frames")
    click(driver, "fault-nack")
    wait_for(driver, "document.getElementById('i2c').textContent.includes('NACK')", "a refused transaction", 10)
    wait_for(driver, "thermo.state.counters.not_acknowledged > 0", "the count of refused transactions", 5)
    wait_for(driver, "thermo.frame.number > %d + 1 && thermo.frame.lines[1] === '30.0'" % frames,
             "a frame after the display answered again", 10)
    check("EXTI9_5_IRQHandler" in driver.find_element(By.ID, "irq").text or
          "SysTick_Handler" in driver.find_element(By.ID, "irq").text, "the interrupt list shows entries")

    # Nothing the page did broke a rule of its own security policy or failed in its script.
    errors = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    check(not errors, "the browser's console shows no errors: %s" % errors)

    os.makedirs(os.path.dirname(SCREENSHOT), exist_ok=True)
    time.sleep(0.5)  # the chart redraws four times a second
    driver.save_screenshot(SCREENSHOT)

    # The trace, downloaded by its link.
    click(driver, "trace-link")
    path = os.path.join(downloads, "thermometer-trace.jsonl")
    deadline = time.monotonic() + 20
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.1)
    check(os.path.exists(path), "the trace was downloaded")
    if os.path.exists(path):
        check_trace(path, start_frame)


def check_trace(path, start_frame):
    events = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            event = json.loads(line)
            if not (isinstance(event.get("cycle"), int) and isinstance(event.get("type"), str)):
                check(False, "trace line %d has its cycle and type" % number)
                return
            events.append(event)
    check(len(events) > 100, "the trace holds the session (%d events)" % len(events))
    check(all(a["cycle"] <= b["cycle"] for a, b in zip(events, events[1:])), "the trace is in time order")
    check(not any(e["type"] == "irq" and e["exception"] == 15 for e in events),
          "the page's trace leaves out the 1 ms tick")
    scenario = [e for e in events if e["type"] == "scenario"]
    holds = [e for e in scenario if e["command"] == "hold" and e["button"] == "BTN1" and "(page)" in e["source"]]
    releases = [e for e in scenario if e["command"] == "release" and e["button"] == "BTN1"]
    check(len(holds) == 1 and len(releases) == 1, "the trace holds the page's press of BTN1 (hold and release): %s" %
          [(e["cycle"], e["source"]) for e in scenario if e.get("button") == "BTN1"])
    if holds and releases:
        check(releases[0]["cycle"] - holds[0]["cycle"] >= 100 * CYCLES_PER_MS,
              "a click holds the button for at least 100 ms of virtual time")
    edges = [e for e in events if e["type"] == "button" and e["button"] == "BTN1"]
    check([e["pressed"] for e in edges] == [True, False], "BTN1's contact closed and opened once: %s" %
          [(e["cycle"], e["pressed"]) for e in edges])
    check(any(e["type"] == "irq" and e["name"] == "TIM1_UP_TIM10_IRQHandler" for e in events),
          "the firmware evaluated the press")
    frames = [e for e in events if e["type"] == "frame"]
    check(any(e["cycle"] == start_frame[0] and e["ram"] == start_frame[1] for e in frames),
          "the frame drawn on the canvas is the trace's frame of the same moment")

    warm = [e for e in scenario if e["command"] == "temperature" and e.get("celsius") == 30]
    check(len(warm) == 1, "the trace holds the temperature set on the page")
    if warm:
        after = [e for e in frames if e["cycle"] > warm[0]["cycle"]]
        shown = [i for i, e in enumerate(after) if e["lines"] == ["Temp:", "30.0"]]
        check(bool(shown) and shown[0] < 2, "30.0 is shown within two passes of the change (frame %s after it)" %
              (shown[0] + 1 if shown else None))
    faults = [e["command"] for e in scenario if e["command"] in ("adc-timeout", "display-nack")]
    check(faults == ["adc-timeout", "display-nack"], "the trace holds the page's faults: %s" % faults)
    check(any(e["type"] == "adc-hang" for e in events), "the conversion that never ends")
    check(any(e["type"] == "i2c" and not e["ack"] for e in events), "the transactions the display refused")


def image_core(driver, served):
    driver.get(served.url)
    wait_for(driver, lines_are("Start", "screen"), '"Start" over "screen" on the image core')
    check(driver.find_element(By.ID, "core").text == "image core", "the page names the image core")
    got, wrong, _ = canvas_against_ram(driver)
    check(wrong == 0, "the image core's frame on the canvas: %d pixels wrong" % wrong)
    ActionChains(driver).click(driver.find_element(By.CSS_SELECTOR, '.board-button[data-button="1"]')).perform()
    wait_for(driver, lines_are("Temp:"), '"Temp:" after BTN1 on the image core', 10)


def scenario_run(driver, program, folder):
    """A scenario with the page: its actions at their times, its expectations shown as they hold or
    fail, the end of the run, and the exit status of a failed expectation."""
    path = os.path.join(folder, "short.scn")
    with open(path, "w", encoding="utf-8") as f:
        f.write('at 0.5s press BTN1\n'
                'at 1.5s expect "Temp:" "25.0" celsius\n'
                'at 2s   expect "Start" "screen" none   # fails: the screen shows the temperature\n'
                'end 2.5s\n')
    served = Served(program, path)
    try:
        driver.get(served.url)
        wait_for(driver, "document.querySelectorAll('#expectations li').length === 2", "the two expectations")
        held = wait_for(driver, "document.querySelector('#expectations li.held')?.textContent", "one holding")
        check("line 2" in held and '"Temp:" "25.0" celsius' in held, "the expectation that held: " + held)
        failed = wait_for(driver, "document.querySelector('#expectations li.failed')?.textContent", "one failing")
        check("line 3" in failed and 'the screen showed "Temp:" "25.0" celsius' in failed,
              "the expectation that failed, with what the screen showed: " + failed)
        wait_for(driver, "thermo.state.ended === 'budget'", "the end of the run")
        check(driver.find_element(By.ID, "run-state").text == "the run has ended (budget)", "the page says it ended")
        check(not driver.find_element(By.CSS_SELECTOR, '.board-button[data-button="1"]').is_enabled(),
              "the buttons are off once the run has ended")
    finally:
        status, out, err = served.stop()
    check(status == 1, "a failed expectation: exit status %d, expected 1" % status)
    check("expectations  1 held, 1 failed" in out, "the summary counts the expectations")
    check("short.scn:3: expectation failed" in err, "the failure is reported on standard error: " + err)


def ended_cleanly(served, what):
    status, out, err = served.stop()
    check(status == 0, "%s: exit status %d after SIGINT, expected 0\n%s" % (what, status, err))
    check("stopped by the user" in out, "%s: the summary says the run was stopped" % what)
    check("AddressSanitizer" not in err and "runtime error" not in err, "%s: no sanitizer report\n%s" % (what, err))


def main():
    global CHROMEDRIVER, SCREENSHOT
    program, CHROMEDRIVER, SCREENSHOT = sys.argv[1:4]
    elf = sys.argv[4] if len(sys.argv) > 4 else None
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as downloads:
        driver = browser(downloads)
        try:
            served = Served(program)
            try:
                host_core(driver, served, downloads)
            finally:
                ended_cleanly(served, "host core")
            scenario_run(driver, program, downloads)
            if elf and os.path.exists(elf):
                served = Served(program, "--core", "image", "--elf", elf)
                try:
                    image_core(driver, served)
                finally:
                    ended_cleanly(served, "image core")
        finally:
            driver.quit()
    print("the page in Chromium: %d checks failed, %.1f s; screenshot %s" %
          (len(failures), time.monotonic() - started, SCREENSHOT))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
