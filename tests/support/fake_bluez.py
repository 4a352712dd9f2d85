#!/usr/bin/env python3
"""A stand-in for the system Bluetooth daemon on a private bus, driven by a test.

It owns org.bluez with one adapter, /org/bluez/hci0 (Adapter1, GattManager1,
LEAdvertisingManager1), reads back the GATT application and the advertisement a client
registers, records every characteristic value the application announces, and offers a
control object, /test, through which the test plays the radio and the phones. What a
client registered stays until it unregisters it (the real daemon also drops it when the
client leaves the bus), so a test sees whether the client gave it back.
"""
import json
import sys

import dbus
import dbus.lowlevel
import dbus.service
from gi.repository import GLib

sys.dont_write_bytecode = True  # nothing of ours written beside the sources
import fake_service  # noqa: E402

BLUEZ = "org.bluez"
ADAPTER = "/org/bluez/hci0"
ADAPTER_IFACE = "org.bluez.Adapter1"
DEVICE_IFACE = "org.bluez.Device1"
GATT_MANAGER = "org.bluez.GattManager1"
ADV_MANAGER = "org.bluez.LEAdvertisingManager1"
CHRC_IFACE = "org.bluez.GattCharacteristic1"
OM = "org.freedesktop.DBus.ObjectManager"
PROPS = "org.freedesktop.DBus.Properties"
CONTROL = "com.tolvery.test.FakeBluez"


def plain(value):
    """D-Bus values as JSON values; byte arrays as hex text."""
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(value).hex()
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(value)
    return str(value)


def error_name(error):
    return error.get_dbus_name() if isinstance(error, dbus.DBusException) else "failed"


class Fake:
    def __init__(self, bus, adapter=True):
        self.bus = bus
        self.has_adapter = adapter
        self.refuse_advertising = False
        self.powered = True
        self.devices = {}  # path -> connected
        self.app = None  # (sender, path)
        self.tree = {}
        self.advertisement = None  # {"sender", "path", "props"}
        self.counts = {"app_registrations": 0, "app_unregistrations": 0, "adv_registrations": 0,
                       "adv_unregistrations": 0, "adapter_gets": 0, "bursts_sent": 0}
        self.notifications = []
        self.root = Root(bus, self)
        self.adapter = Adapter(bus, self)
        self.device_objects = {}
        self.control = Control(bus, self)
        bus.add_signal_receiver(self.on_properties_changed, signal_name="PropertiesChanged", dbus_interface=PROPS,
                                path_keyword="path", sender_keyword="sender")

    def adapter_props(self):
        return {"Address": "00:11:22:33:44:55", "Name": "fake", "Powered": dbus.Boolean(self.powered)}

    def device_path(self, address):
        return ADAPTER + "/dev_" + address.upper().replace(":", "_")

    def adapter_interfaces(self):
        return {ADAPTER_IFACE: self.adapter_props(), GATT_MANAGER: {}, ADV_MANAGER: {}}

    def objects(self):
        out = {dbus.ObjectPath(ADAPTER): self.adapter_interfaces()} if self.has_adapter else {}
        for path, connected in self.devices.items():
            out[dbus.ObjectPath(path)] = {DEVICE_IFACE: {"Adapter": dbus.ObjectPath(ADAPTER),
                                                         "Connected": dbus.Boolean(connected)}}
        return dbus.Dictionary(out, signature="oa{sa{sv}}")

    def characteristic(self, uuid):
        for path, interfaces in self.tree.items():
            if interfaces.get(CHRC_IFACE, {}).get("UUID") == uuid:
                return self.bus.get_object(self.app[0], path, introspect=False)
        raise dbus.DBusException("no characteristic " + uuid, name="org.bluez.Error.DoesNotExist")

    def on_properties_changed(self, interface, changed, invalidated, path=None, sender=None):
        if not self.app or sender != self.app[0] or interface != CHRC_IFACE or "Value" not in changed:
            return
        uuid = self.tree.get(path, {}).get(CHRC_IFACE, {}).get("UUID", "")
        self.notifications.append({"uuid": uuid, "value": bytes(changed["Value"]).hex()})

    def state(self):
        return {"powered": self.powered, "app": list(self.app) if self.app else None, "tree": self.tree,
                "advertisement": self.advertisement, "notifications": self.notifications, **self.counts}


class Root(dbus.service.Object):
    def __init__(self, bus, fake):
        super().__init__(bus, "/")
        self.fake = fake

    @dbus.service.method(OM, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        return self.fake.objects()

    @dbus.service.signal(OM, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OM, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass


class Adapter(dbus.service.Object):
    def __init__(self, bus, fake):
        super().__init__(bus, ADAPTER)
        self.fake = fake

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        self.fake.counts["adapter_gets"] += 1
        return self.fake.adapter_props()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.fake.adapter_props()

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.method(GATT_MANAGER, in_signature="oa{sv}", sender_keyword="sender", async_callbacks=("ok", "err"))
    def RegisterApplication(self, path, options, sender=None, ok=None, err=None):
        app = self.fake.bus.get_object(sender, path, introspect=False)

        def done(objects):
            self.fake.app = (sender, str(path))
            self.fake.tree = plain(objects)
            self.fake.counts["app_registrations"] += 1
            ok()

        app.GetManagedObjects(dbus_interface=OM, reply_handler=done, error_handler=err)

    @dbus.service.method(GATT_MANAGER, in_signature="o")
    def UnregisterApplication(self, path):
        if not self.fake.app:
            raise dbus.DBusException("Does Not Exist", name="org.bluez.Error.DoesNotExist")
        self.fake.app = None
        self.fake.tree = {}
        self.fake.counts["app_unregistrations"] += 1

    @dbus.service.method(ADV_MANAGER, in_signature="oa{sv}", sender_keyword="sender", async_callbacks=("ok", "err"))
    def RegisterAdvertisement(self, path, options, sender=None, ok=None, err=None):
        if self.fake.refuse_advertising:
            return err(dbus.DBusException("Failed to register advertisement", name="org.bluez.Error.Failed"))
        if self.fake.advertisement:
            return err(dbus.DBusException("Already Exists", name="org.bluez.Error.AlreadyExists"))
        advertisement = self.fake.bus.get_object(sender, path, introspect=False)

        def done(props):
            self.fake.advertisement = {"sender": str(sender), "path": str(path), "props": plain(props)}
            self.fake.counts["adv_registrations"] += 1
            ok()

        advertisement.GetAll("org.bluez.LEAdvertisement1", dbus_interface=PROPS, reply_handler=done,
                             error_handler=err)

    @dbus.service.method(ADV_MANAGER, in_signature="o")
    def UnregisterAdvertisement(self, path):
        if not self.fake.advertisement:
            raise dbus.DBusException("Does Not Exist", name="org.bluez.Error.DoesNotExist")
        self.fake.advertisement = None
        self.fake.counts["adv_unregistrations"] += 1


class Device(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, fake):
        super().__init__(bus, "/test")
        self.fake = fake

    @dbus.service.method(CONTROL, out_signature="s")
    def State(self):
        return json.dumps(self.fake.state())

    @dbus.service.method(CONTROL, in_signature="b")
    def SetPowered(self, on):
        self.fake.powered = bool(on)
        self.fake.adapter.PropertiesChanged(ADAPTER_IFACE, {"Powered": dbus.Boolean(on)}, [])

    @dbus.service.method(CONTROL, in_signature="sb")
    def SetConnected(self, address, connected):
        fake = self.fake
        path = fake.device_path(address)
        new = path not in fake.devices
        fake.devices[path] = bool(connected)
        if new:
            fake.device_objects[path] = Device(fake.bus, path)
            fake.root.InterfacesAdded(dbus.ObjectPath(path), {DEVICE_IFACE: {
                "Adapter": dbus.ObjectPath(ADAPTER), "Connected": dbus.Boolean(connected)}})
        else:
            fake.device_objects[path].PropertiesChanged(DEVICE_IFACE, {"Connected": dbus.Boolean(connected)}, [])

    def options(self, address, offset, mtu, kind=None):
        options = {"device": dbus.ObjectPath(self.fake.device_path(address)), "offset": dbus.UInt16(offset),
                   "mtu": dbus.UInt16(mtu), "link": "LE"}
        if kind:
            options["type"] = kind
        return dbus.Dictionary(options, signature="sv")

    @dbus.service.method(CONTROL, in_signature="sayssq", out_signature="s", async_callbacks=("ok", "err"))
    def Write(self, uuid, value, address, kind, mtu, ok=None, err=None):
        try:
            chrc = self.fake.characteristic(uuid)
        except dbus.DBusException as e:
            return ok(json.dumps({"error": error_name(e)}))
        chrc.WriteValue(dbus.Array(value, signature="y"), self.options(address, 0, mtu, kind), dbus_interface=CHRC_IFACE,
                        reply_handler=lambda: ok(json.dumps({"error": ""})),
                        error_handler=lambda e: ok(json.dumps({"error": error_name(e)})))

    @dbus.service.method(CONTROL, in_signature="sqs", out_signature="s", async_callbacks=("ok", "err"))
    def Read(self, uuid, offset, address, ok=None, err=None):
        try:
            chrc = self.fake.characteristic(uuid)
        except dbus.DBusException as e:
            return ok(json.dumps({"error": error_name(e)}))
        chrc.ReadValue(self.options(address, offset, 185), dbus_interface=CHRC_IFACE, byte_arrays=True,
                       reply_handler=lambda value: ok(json.dumps({"error": "", "value": bytes(value).hex()})),
                       error_handler=lambda e: ok(json.dumps({"error": error_name(e)})))

    @dbus.service.method(CONTROL, in_signature="sb", out_signature="s", async_callbacks=("ok", "err"))
    def Notify(self, uuid, on, ok=None, err=None):
        chrc = self.fake.characteristic(uuid)
        call = chrc.StartNotify if on else chrc.StopNotify
        call(dbus_interface=CHRC_IFACE, reply_handler=lambda: ok(""), error_handler=lambda e: ok(error_name(e)))

    # A write flood: `count` writes without response, sent without waiting for anything, as
    # the daemon passes on what a central writes faster than the application reads.
    @dbus.service.method(CONTROL, in_signature="saysu")
    def Flood(self, uuid, value, address, count):
        chrc = self.fake.characteristic(uuid)
        options = self.options(address, 0, 517, "command")
        payload = dbus.Array(value, signature="y")
        for _ in range(count):
            call = dbus.lowlevel.MethodCallMessage(chrc.bus_name, chrc.object_path, CHRC_IFACE, "WriteValue")
            call.append(payload, options, signature="aya{sv}")
            call.set_no_reply(True)
            self.fake.bus.send_message(call)

    # Writes without response of each of `values` in order, as a phone sends them: back to
    # back when `interval_ms` is 0, else one every `interval_ms`. Returns once scheduled;
    # the last one has gone when State says "bursts_sent" went up.
    @dbus.service.method(CONTROL, in_signature="saaysqu")
    def Burst(self, uuid, values, address, mtu, interval_ms):
        chrc = self.fake.characteristic(uuid)
        options = self.options(address, 0, mtu, "command")
        pending = [dbus.Array(v, signature="y") for v in values]

        def send_one():
            call = dbus.lowlevel.MethodCallMessage(chrc.bus_name, chrc.object_path, CHRC_IFACE, "WriteValue")
            call.append(pending.pop(0), options, signature="aya{sv}")
            call.set_no_reply(True)
            self.fake.bus.send_message(call)
            if not pending:
                self.fake.counts["bursts_sent"] += 1
            return bool(pending)

        if not interval_ms:
            while pending:
                send_one()
        elif pending:
            GLib.timeout_add(interval_ms, send_one)

    # An adapter plugged in after start.
    @dbus.service.method(CONTROL)
    def AddAdapter(self):
        self.fake.has_adapter = True
        self.fake.root.InterfacesAdded(dbus.ObjectPath(ADAPTER), self.fake.adapter_interfaces())

    # The daemon takes the advertisement back on its own, as when another one needs the room.
    @dbus.service.method(CONTROL)
    def ReleaseAdvertisement(self):
        held = self.fake.advertisement
        self.fake.advertisement = None
        if held:
            self.fake.bus.get_object(held["sender"], held["path"], introspect=False).Release(
                dbus_interface="org.bluez.LEAdvertisement1", ignore_reply=True)

    @dbus.service.method(CONTROL, in_signature="b")
    def RefuseAdvertising(self, refuse):
        self.fake.refuse_advertising = bool(refuse)

    # The daemon going away and coming back: what it held is gone, as when bluetoothd restarts.
    @dbus.service.method(CONTROL)
    def ReleaseName(self):
        self.fake.app = None
        self.fake.tree = {}
        self.fake.advertisement = None
        self.fake.bus.release_name(BLUEZ)

    @dbus.service.method(CONTROL)
    def TakeName(self):
        self.fake.bus.request_name(BLUEZ)


def main():
    parser = fake_service.arguments()
    parser.add_argument("--no-adapter", action="store_true")
    args = parser.parse_args()
    fake_service.serve(args, BLUEZ, lambda bus: Fake(bus, adapter=not args.no_adapter))


if __name__ == "__main__":
    main()
