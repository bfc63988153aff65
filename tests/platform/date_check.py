#!/usr/bin/env python3
"""Holds the firmware's date routines (through date_probe) against python's
datetime, time, email.utils, zipfile and zoneinfo on seeded random values.

usage: date_check.py PROBE FAMILY   (calendar, timer, zones or libc)
"""
import calendar
import datetime as dt
import email.utils
import io
import math
import os
import random
import struct
import subprocess
import sys
import time
import zipfile
import zoneinfo

UTC = dt.timezone.utc
EPOCH = dt.datetime(1970, 1, 1, tzinfo=UTC)
JDN_OFFSET = 1721425  # Julian day number of ordinal day 0


class Probe:
    """Batches questions for one run of the probe."""

    def __init__(self, path):
        self.path = path
        self.lines = []
        self.checks = []  # (index, what, expected text or predicate)

    def ask(self, line, expected, what=None):
        self.lines.append(line)
        self.checks.append((len(self.lines) - 1, what or line, expected))

    def say(self, line):
        self.lines.append(line)

    def run(self):
        out = subprocess.run([self.path], input="\n".join(self.lines) + "\n", capture_output=True, text=True,
                             check=True).stdout.split("\n")
        failures = []
        for index, what, expected in self.checks:
            got = out[index]
            ok = expected(got) if callable(expected) else got == expected
            if not ok:
                failures.append(f"{what}: got [{got}] expected [{expected if not callable(expected) else '(check)'}]")
        return len(self.checks), failures


def ymd(d):
    return d.year * 10000 + d.month * 100 + d.day


def hms(t, centi=0):
    return t.hour * 1000000 + t.minute * 10000 + t.second * 100 + centi


def random_date(rng, first=1, last=9999):
    lo = dt.date(first, 1, 1).toordinal()
    hi = dt.date(last, 12, 31).toordinal()
    return dt.date.fromordinal(rng.randint(lo, hi))


def random_time(rng):
    return dt.time(rng.randrange(24), rng.randrange(60), rng.randrange(60)), rng.randrange(100)


def working_day(d, step):
    d += dt.timedelta(days=step)
    while d.weekday() >= 5:
        d += dt.timedelta(days=step)
    return d


def true_moon_phase(when):
    """Phase 0-7 from the moon's elongation (low-precision lunar theory)."""
    jd = (when - EPOCH).total_seconds() / 86400 + 2440587.5
    t = (jd - 2451545.0) / 36525
    r = math.radians
    d = r(297.8501921 + 445267.1114034 * t)
    m = r(357.5291092 + 35999.0502909 * t)
    mp = r(134.9633964 + 477198.8675055 * t)
    i = (180 - math.degrees(d) - 6.289 * math.sin(mp) + 2.100 * math.sin(m) - 1.274 * math.sin(2 * d - mp) -
         0.658 * math.sin(2 * d) - 0.214 * math.sin(2 * mp) - 0.110 * math.sin(d))
    elongation = (180 - i) % 360
    return int(elongation / 45 + 0.5) % 8


def dos_packed(y, mo, d, h=0, mi=0, s=0):
    info = zipfile.ZipInfo("x", date_time=(y, mo, d, h, mi, s))
    info.CRC = info.compress_size = info.file_size = 0
    header = info.FileHeader()
    dos_time, dos_date = struct.unpack("<HH", header[10:14])
    return dos_date, dos_time


def family_calendar(probe, rng):
    moon = []
    for _ in range(4000):
        d = random_date(rng)
        n = ymd(d)
        packed = dos_packed(d.year, d.month, d.day)[0] if 1980 <= d.year <= 2107 else 0
        unpacked = n if packed else 19800000
        expected = [d.toordinal() + JDN_OFFSET, n, d.timetuple().tm_yday, int(d.strftime("%U")),
                    d.isoweekday() % 7, ymd(working_day(d, -1)), ymd(working_day(d, 1)), (d.month - 1) // 3 + 1,
                    packed, unpacked]
        prefix = " ".join(map(str, expected)) + " "
        suffix = f" {d.timetuple().tm_yday} {d.isocalendar()[1]} {n}"
        phase = true_moon_phase(dt.datetime(d.year, d.month, d.day, 12, tzinfo=UTC)) if d.year > 1 else None

        def check(got, prefix=prefix, suffix=suffix, phase=phase):
            fields = got.split(" ")
            if len(fields) != 14 or " ".join(fields[:10]) + " " != prefix or " " + " ".join(fields[11:]) != suffix:
                return False
            if phase is not None:
                moon.append((int(fields[10]) - phase) % 8)
            return True

        probe.ask(f"cal {n}", check, f"cal {n} (expected {prefix}<phase>{suffix})")
    for _ in range(3000):
        y, mo, d = rng.randint(1, 9999), rng.randint(0, 13), rng.randint(0, 32)
        try:
            dt.date(y, mo, d)
            valid = 1
        except ValueError:
            valid = 0
        probe.ask(f"vd {y * 10000 + mo * 100 + d}", f"{valid} {int(calendar.isleap(y))}")
    for _ in range(3000):
        h, mi, s, cc = rng.randint(0, 25), rng.randint(0, 61), rng.randint(0, 61), rng.randrange(100)
        try:
            dt.time(h, mi, s)
            valid = 1
        except ValueError:
            valid = 0
        probe.ask(f"vt {h * 1000000 + mi * 10000 + s * 100 + cc}", str(valid))
    probe.ask("vd 0", "1 1")
    probe.ask("vt -1", "0")
    for _ in range(3000):
        t, cc = random_time(rng)
        csecs = (t.hour * 3600 + t.minute * 60 + t.second) * 100 + cc
        packed = dos_packed(1980, 1, 1, t.hour, t.minute, t.second)[1]
        back = hms(dt.time(t.hour, t.minute, t.second // 2 * 2))
        probe.ask(f"tm {hms(t, cc)}", f"{csecs} {hms(t, cc)} {packed} {back}")
    for _ in range(3000):
        d = random_date(rng, 1800, 2200)
        t, cc = random_time(rng)
        start = dt.datetime.combine(d, t) + dt.timedelta(microseconds=cc * 10000)
        days, csecs = rng.randint(-20000, 20000), rng.randint(-10**9, 10**9)
        step = dt.timedelta(days=days, microseconds=csecs * 10000)
        later, earlier = start + step, start - step
        expected = (f"{ymd(later)} {hms(later, later.microsecond // 10000)} "
                    f"{ymd(earlier)} {hms(earlier, earlier.microsecond // 10000)}")
        probe.ask(f"move {ymd(d)} {hms(t, cc)} {days} {csecs}", expected)
        other = dt.datetime.combine(random_date(rng, 1800, 2200), random_time(rng)[0])
        diff = start - other
        probe.ask(f"diff {ymd(start)} {hms(start, cc)} {ymd(other)} {hms(other)}",
                  f"{diff.days} {diff.seconds * 100 + diff.microseconds // 10000}")
    for yy in range(100):
        full = dt.datetime.strptime(f"{yy:02d}0615", "%y%m%d").date()
        probe.ask(f"century {yy * 10000 + 615}", str(ymd(full)))
    probe.ask("century 19990615", "19990615")
    count, failures = probe.run()
    # The mean phase may lag or lead the true one by up to half a day: one
    # step at most, and mostly none.
    if any(off not in (0, 1, 7) for off in moon):
        failures.append(f"moon phase more than one step off: {sorted(set(moon))}")
    if moon.count(0) < 0.8 * len(moon):
        failures.append(f"moon phase agrees on only {moon.count(0)} of {len(moon)} dates")
    return count, failures


def tzif_from_rule(rule):
    """A TZif file with no transitions, so that zoneinfo applies only the rule."""
    def block(v2):
        head = b"TZif2" + b"\0" * 15 + struct.pack(">6l", 0, 0, 0, 0, 1, 4)
        return head + struct.pack(">lbb", 0, 0, 0) + b"UTC\0"
    return block(False) + block(True) + b"\n" + rule.encode() + b"\n"


def rule_zone(rule):
    return zoneinfo.ZoneInfo.from_file(io.BytesIO(tzif_from_rule(rule)), key=rule)


def tm_fields(local, isdst):
    return (f"{local.year} {local.month} {local.day} {local.hour} {local.minute} {local.second} "
            f"{local.isoweekday() % 7} {local.timetuple().tm_yday - 1} {isdst}")


def is_dst(local):
    return 1 if local.dst() else 0


RULES = [
    "UTC0",
    "EST5EDT,M3.2.0,M11.1.0",
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "AEST-10AEDT,M10.1.0,M4.1.0/3",
    "<+0330>-3:30",
    "NST3:30NDT,M3.2.0,M11.1.0",
    "IST-1GMT0,M10.5.0,M3.5.0/1",
    "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
    "IST-2IDT,M3.4.4/26,M10.5.0",
    "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
    "<-0030>0:30",
    "HST10",
]


def family_timer(probe, rng):
    for rule in RULES:
        zone = rule_zone(rule)
        probe.ask(f"tz {rule}", "1")
        winter, summer = (zone.utcoffset(dt.datetime(2001, m, 15)) for m in (1, 7))
        standard = winter if not zone.dst(dt.datetime(2001, 1, 15)) else summer
        minutes = int(standard.total_seconds()) // 60
        text = "%03d%02d" % (int(minutes / 60), abs(minutes) % 60)
        if text[0] == "0":
            text = ("-" if minutes < 0 else "+") + text[1:]
        probe.ask("zone", text, f"zone of {rule}")
        for _ in range(400):
            t = rng.randint(-5 * 10**10, 2 * 10**11)  # years 385 to 8307
            if t == 0:
                continue
            utc = EPOCH + dt.timedelta(seconds=t)
            local = utc.astimezone(zone)
            expected = (f"{ymd(local)} {hms(local)} {ymd(utc)} {hms(utc)} {ymd(local)} {hms(local)} "
                        f"{tm_fields(local, is_dst(local))} {tm_fields(utc, 0)}")
            probe.ask(f"timer {t}", expected, f"{rule}: timer {t}")
        for _ in range(300):
            d = random_date(rng, 1000, 9000)
            t, _ = random_time(rng)
            wall = dt.datetime.combine(d, t, tzinfo=zone)  # fold 0
            stamp = int(wall.timestamp())
            back = (EPOCH + dt.timedelta(seconds=stamp)).astimezone(zone)
            probe.ask(f"mktime {d.year} {d.month} {d.day} {t.hour} {t.minute} {t.second} -1",
                      f"{stamp} {tm_fields(back, is_dst(back))}", f"{rule}: mktime {wall}")
            cc = rng.randrange(100)
            gmt = wall.astimezone(UTC)
            as_gmt = dt.datetime.combine(d, t, tzinfo=UTC).astimezone(zone)
            probe.ask(f"local {ymd(d)} {hms(t, cc)}",
                      f"{stamp} {ymd(gmt)} {hms(gmt, cc)} {ymd(as_gmt)} {hms(as_gmt, cc)}", f"{rule}: local {wall}")
            probe.ask(f"encode {ymd(d)} {hms(t, cc)}", f"[{email.utils.format_datetime(gmt, usegmt=True)}]",
                      f"{rule}: encode {wall}")
        for _ in range(300):
            utc = EPOCH + dt.timedelta(seconds=rng.randint(-31536000, 3124137600))  # 1969-2068
            forms = [email.utils.format_datetime(utc, usegmt=True), utc.strftime("%a %b %e %H:%M:%S %Y"),
                     utc.strftime("%A, %d-%b-%y %H:%M:%S GMT")]
            for text in forms:
                parsed = email.utils.parsedate_to_datetime(text).astimezone(zone)
                probe.ask(f"decode {text}", f"1 {ymd(parsed)} {hms(parsed)}", f"{rule}: decode {text}")
    probe.say("tz ")
    return probe.run()


def zone_files():
    names = ["America/New_York", "Europe/Paris", "Australia/Sydney", "Asia/Tehran", "Europe/Dublin",
             "America/Nuuk", "Asia/Jerusalem", "Pacific/Auckland", "Pacific/Chatham", "America/St_Johns",
             "America/Santiago", "Asia/Kolkata", "Pacific/Kiritimati", "Australia/Lord_Howe"]
    for name in names:
        path = os.path.join("/usr/share/zoneinfo", name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                yield name, f.read().rstrip(b"\n").rsplit(b"\n", 1)[-1].decode()


def offset_at(zone, t):
    return (EPOCH + dt.timedelta(seconds=t)).astimezone(zone).utcoffset()


def family_zones(probe, rng):
    checked = []
    for name, rule in zone_files():
        zone = zoneinfo.ZoneInfo(name)
        checked.append(name)
        probe.ask(f"tz {rule}", "1", f"{name}: tz {rule}")
        first = int(dt.datetime(2027, 1, 1, tzinfo=UTC).timestamp())
        last = int(dt.datetime(2030, 1, 1, tzinfo=UTC).timestamp())
        for t in range(first, last, 3600):
            local = (EPOCH + dt.timedelta(seconds=t)).astimezone(zone)
            probe.ask(f"timer {t}", lambda got, want=tm_fields(local, is_dst(local)): got.split(" ", 6)[6].startswith(
                want), f"{name}: {local}")
        for hours in range((last - first) // 3600):
            wall = dt.datetime(2027, 1, 1) + dt.timedelta(hours=hours, minutes=15 * (hours % 4))
            stamp = int(wall.replace(tzinfo=zone).timestamp())
            probe.ask(f"mktime {wall.year} {wall.month} {wall.day} {wall.hour} {wall.minute} 0 -1",
                      lambda got, stamp=stamp: got.split(" ")[0] == str(stamp), f"{name}: mktime {wall}")
        for year in (2027, 2028, 2029):
            # The changes of the year, found by bisection within each hour.
            changes = {}
            start = int(dt.datetime(year, 1, 1, tzinfo=UTC).timestamp())
            end = int(dt.datetime(year + 1, 1, 1, tzinfo=UTC).timestamp())
            for t in range(start, end, 3600):
                a, b = t, t + 3600
                if offset_at(zone, a) == offset_at(zone, b):
                    continue
                while b - a > 1:
                    mid = (a + b) // 2
                    a, b = (mid, b) if offset_at(zone, mid) == offset_at(zone, a) else (a, mid)
                changes[is_dst((EPOCH + dt.timedelta(seconds=b)).astimezone(zone))] = b
            if changes:
                probe.ask(f"dst {year}", f"1 {changes[1]} {changes[0]}", f"{name}: dst {year}")
            else:
                probe.ask(f"dst {year}", "0 0 0", f"{name}: dst {year}")
    probe.say("tz ")
    count, failures = probe.run()
    if len(checked) < 8:
        failures.append(f"only {len(checked)} host zones found: {checked}")
    return count, failures


LIBC_RULES = [
    "EST5EDT,J60/2,J300/2",
    "AAA-1BBB,59/2,300/3",
    "CCC3DDD,J1/0,J365/23",
    "EEE-10FFF,J280,J90/3",
    "GGG-5HHH-6,100/0:30,250/23:30",
    "III2JJJ,M2.5.6/26,J330/-2",
    "KKK+4LLL+3,M4.1.0,M9.5.6",
    "MMM-2NNN,M3.4.4/26,M10.5.0",
    "OOO-3PPP,J59/12,J61/12",  # either side of 29 February
    "QQQ-3RRR,59/12,60/12",
]


def family_libc(probe, rng):
    for rule in LIBC_RULES:
        os.environ["TZ"] = rule
        time.tzset()
        probe.ask(f"tz {rule}", "1")
        # The C library applies a rule to no year before 1970.
        stamps = [rng.randint(1, 2**33) for _ in range(1500)]
        base = int(dt.datetime(2024 + LIBC_RULES.index(rule) % 3, 1, 1, tzinfo=UTC).timestamp())
        stamps += range(base, base + 366 * 86400, 3600)
        for t in stamps:
            if t == 0:
                continue
            lt = time.localtime(t)
            wall = dt.datetime(*lt[:6])
            expected = (f"{lt.tm_year} {lt.tm_mon} {lt.tm_mday} {lt.tm_hour} {lt.tm_min} {lt.tm_sec} "
                        f"{(lt.tm_wday + 1) % 7} {lt.tm_yday - 1} {lt.tm_isdst}")
            probe.ask(f"timer {t}", lambda got, want=expected: got.split(" ", 6)[6].startswith(want),
                      f"{rule}: timer {t} = {wall}")
            # Away from a change every local time has one reading.
            near = time.localtime(t - 7200).tm_isdst != lt.tm_isdst or time.localtime(t + 7200).tm_isdst != lt.tm_isdst
            if not near:
                probe.ask(f"mktime {lt.tm_year} {lt.tm_mon} {lt.tm_mday} {lt.tm_hour} {lt.tm_min} {lt.tm_sec} -1",
                          lambda got, t=t: got.split(" ")[0] == str(int(time.mktime(time.localtime(t)))),
                          f"{rule}: mktime {wall}")
        for year in range(1990, 2040, 7):
            start = int(dt.datetime(year, 1, 1, tzinfo=UTC).timestamp()) - 86400
            changes = {}
            for t in range(start, start + 368 * 86400, 1800):
                a, b = t, t + 1800
                if time.localtime(a).tm_isdst == time.localtime(b).tm_isdst:
                    continue
                while b - a > 1:
                    mid = (a + b) // 2
                    a, b = (mid, b) if time.localtime(mid).tm_isdst == time.localtime(a).tm_isdst else (a, mid)
                # A period running over the new year is cut at it: not a change of the rule.
                if time.gmtime(b).tm_year == year and time.gmtime(b)[1:6] != (1, 1, 0, 0, 0):
                    changes[time.localtime(b).tm_isdst] = b
            if len(changes) == 2:
                probe.ask(f"dst {year}", f"1 {changes[1]} {changes[0]}", f"{rule}: dst {year}")
    probe.say("tz ")
    return probe.run()


def main():
    probe_path, family = sys.argv[1], sys.argv[2]
    rng = random.Random(f"dates-{family}-2026")
    count, failures = globals()[f"family_{family}"](Probe(probe_path), rng)
    for line in failures[:int(os.environ.get("DATE_CHECK_SHOW", "25"))]:
        print(line)
    print(f"{family}: {count} answers checked, {len(failures)} wrong")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
