"""The agent's first contact with the controller through the built `tamsel`: guidance when the
controller cannot be used, the provider registration on the wire, and answers of the wrong shape."""

TAMSEL = "/opt/tamsel/bin/tamsel"

# libfaketime shortens the adapter's 2 s pauses and the channel's 1 s closes.
SPEED = 10


# -- answers of the wrong shape -------------------------------------------------------------------------

def manager_line(result):
    lines = [line for line in result.stdout.splitlines() if line.startswith("System Update Manager.")]
    assert len(lines) == 1, result.stdout
    return lines[0].split(": ", 1)[1].strip()


def test_a_manager_list_of_the_wrong_shape_names_no_manager(host, controller):
    tavrik = {"ExternalManager": "Tavrik Cloud"}
    junk = [{"ExternalManager": 5}, {"ExternalManager": ["Tavrik"]}, {"ExternalManager": None}, {}, {"Other": "Tavrik"}]
    cases = [
        ({"Manager": junk + [tavrik]}, True),
        ({"Manager": junk}, False),
        ({"Manager": ["Tavrik", "Norvale Pelorn"]}, False),
        ({"Manager": "Tavrik"}, False),
        ({"Manager": None}, False),
        ({"Managers": [tavrik]}, False),
    ]
    for norvale, managed in cases:
        controller.control(op="set", key="redfish", value={"/redfish/v1/": {"Oem": {"Norvale": norvale}}})
        result = host.run([TAMSEL, "-status"], speed=SPEED)
        assert result.returncode == 0, (norvale, result.stdout + result.stderr)
        assert (manager_line(result) == "Tavrik") == managed, norvale
    controller.control(op="set", key="redfish", value={"/redfish/v1/": {"Oem": "Norvale"}})
    assert manager_line(host.run([TAMSEL, "-status"], speed=SPEED)) != "Tavrik"
