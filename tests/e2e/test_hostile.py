"""A controller whose every text holds a line break, a forged record, an escape sequence and a
bell: the agent's log keeps one record per line and neither the log nor the console carries the
control characters."""

from test_queued import (QUEUE, REPOSITORY, agent_item, agent_log, bodies, component, offer, put_component,
                         tamsel)

FORGED = "FORGED 2026-01-01 ERROR forged record"
HOSTILE = "\n" + FORGED + "\x1b[2J\x1b]0;title\x07\x07"
CONTROL = ("\x1b", "\x07")


def hostile(text):
    return text + HOSTILE


def assert_clean(text, where):
    assert not any(c in text for c in CONTROL), where + ": " + repr(text[:2000])
    assert not any(line.startswith(FORGED) for line in text.splitlines()), where


def test_a_hostile_controller_forges_no_record_and_moves_no_cursor(host, controller):
    size = put_component(host)
    entry = component(size=size, Name=hostile("NIC driver"), Version=hostile("2.1.0"),
                      Description=hostile("driver"), ExecutionParameters="")
    tasks = {"O1": agent_item(hostile("bmc.bin"), party="Bmc", component=None, Name=hostile("bmc")),
             "U1": agent_item(hostile("fw1.zip"), Name=hostile("nic"))}
    offer(host, controller, tasks, {"C1": entry},
          {"O1": [{"after": 1, "State": "Complete", "Result": {"MessageId": hostile("Success")}}]})
    deploy = tamsel(host, "-deploy", speed=60)
    assert deploy.returncode == 0, deploy.stdout
    taken, done = bodies(host, "U1")
    assert done["State"] == "Complete"
    status = tamsel(host, "-status")
    assert status.returncode == 0, status.stdout
    settings = tamsel(host, "-status", "serversettings")
    for name, result in (("-deploy", deploy), ("-status", status), ("-status serversettings", settings)):
        assert_clean(result.stdout + result.stderr, name)
    assert_clean(agent_log(host), "log")
