#!/usr/bin/env python3
"""A Secret Service on a test's private bus that leaves the items of a locked collection out
of its searches, as some providers do.

It owns org.freedesktop.secrets with one collection, "login" (the default keyring), speaks
the "plain" session algorithm only, and unlocks through a prompt whose answer the test sets.
A control object, /test, lets the test store the helper's key, lock the collection, choose
the prompt's answer and read back what the service holds and was asked.
"""
import json
import os
import sys

import dbus
import dbus.service
from gi.repository import GLib

sys.dont_write_bytecode = True  # nothing of ours written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import fake_service  # noqa: E402

NAME = "org.freedesktop.secrets"
BASE = "/org/freedesktop/secrets"
SERVICE_IFACE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
ITEM_IFACE = "org.freedesktop.Secret.Item"
SESSION_IFACE = "org.freedesktop.Secret.Session"
PROMPT_IFACE = "org.freedesktop.Secret.Prompt"
PROPS = "org.freedesktop.DBus.Properties"
CONTROL = "com.tolvery.test.FakeSecrets"
HELPER = {"service": "com.tolvery.mirovane.helper", "user": "helper-identity"}


def failure(name, text=""):
    return dbus.DBusException(text or name, name=name)


class WithProperties(dbus.service.Object):
    """An object whose properties props(interface) gives."""

    def props(self, interface):
        return {}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props(interface)[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.props(interface), signature="sv")

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, interface, name, value):
        raise failure("org.freedesktop.DBus.Error.PropertyReadOnly")

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Item(WithProperties):
    def __init__(self, fake, path, attributes, label, secret):
        super().__init__(fake.bus, path)
        self.fake, self.path = fake, path
        self.attributes, self.label, self.secret = dict(attributes), str(label), bytes(secret)

    def props(self, interface):
        if interface != ITEM_IFACE:
            return {}
        return {
            "Locked": dbus.Boolean(self.fake.locked),
            "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
            "Label": dbus.String(self.label),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    def matches(self, attributes):
        return all(self.attributes.get(k) == v for k, v in attributes.items())

    @dbus.service.method(ITEM_IFACE, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        if self.fake.locked:
            raise failure("org.freedesktop.Secret.Error.IsLocked")
        return (session, dbus.ByteArray(b""), dbus.ByteArray(self.secret), "application/octet-stream")

    @dbus.service.method(ITEM_IFACE, in_signature="(oayays)")
    def SetSecret(self, secret):
        if self.fake.locked:
            raise failure("org.freedesktop.Secret.Error.IsLocked")
        self.secret = bytes(secret[2])
        self.fake.writes += 1

    @dbus.service.method(ITEM_IFACE, out_signature="o")
    def Delete(self):
        self.fake.items.remove(self)
        self.remove_from_connection()
        return dbus.ObjectPath("/")


class Collection(WithProperties):
    def __init__(self, fake):
        self.path = BASE + "/collection/login"
        super().__init__(fake.bus, self.path)
        self.fake = fake

    def props(self, interface):
        if interface != COLLECTION_IFACE:
            return {}
        return {
            "Items": dbus.Array([i.path for i in self.fake.items], signature="o"),
            "Label": dbus.String("Login"),
            "Locked": dbus.Boolean(self.fake.locked),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        if self.fake.locked:
            return dbus.Array([], signature="o")
        return dbus.Array([i.path for i in self.fake.items if i.matches(attributes)], signature="o")

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        if self.fake.locked:
            raise failure("org.freedesktop.Secret.Error.IsLocked")
        attributes = dict(properties.get(ITEM_IFACE + ".Attributes", {}))
        label = properties.get(ITEM_IFACE + ".Label", "")
        self.fake.creates += 1
        if replace:
            for item in self.fake.items:
                if item.attributes == attributes:
                    item.secret, item.label = bytes(secret[2]), str(label)
                    return (item.path, dbus.ObjectPath("/"))
        return (self.fake.add_item(attributes, label, bytes(secret[2])).path, dbus.ObjectPath("/"))

    @dbus.service.method(COLLECTION_IFACE, out_signature="o")
    def Delete(self):
        raise failure("org.freedesktop.DBus.Error.NotSupported")


class Session(dbus.service.Object):
    @dbus.service.method(SESSION_IFACE)
    def Close(self):
        self.remove_from_connection()


class Prompt(dbus.service.Object):
    def __init__(self, fake, path, targets):
        super().__init__(fake.bus, path)
        self.fake, self.targets = fake, targets

    @dbus.service.method(PROMPT_IFACE, in_signature="s")
    def Prompt(self, window_id):
        self.fake.prompts += 1
        GLib.idle_add(self.answer)

    @dbus.service.method(PROMPT_IFACE)
    def Dismiss(self):
        GLib.idle_add(self.dismissed)

    def dismissed(self):
        self.Completed(True, dbus.Array([], signature="o", variant_level=1))
        return False

    def answer(self):
        if self.fake.prompt_answer != "accept":
            return self.dismissed()
        self.fake.set_locked(False)
        self.Completed(False, dbus.Array(self.targets, signature="o", variant_level=1))
        return False

    @dbus.service.signal(PROMPT_IFACE, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Fake(WithProperties):
    def __init__(self, bus):
        self.bus = bus
        super().__init__(bus, BASE)
        self.locked = False
        self.items = []
        self.next_id = 1
        self.prompt_answer = "dismiss"
        self.prompts = self.writes = self.creates = self.unlocks = 0
        self.collection = Collection(self)
        Control(self)

    def add_item(self, attributes, label, secret):
        item = Item(self, "%s/%d" % (self.collection.path, self.next_id), attributes, label, secret)
        self.next_id += 1
        self.items.append(item)
        return item

    def set_locked(self, locked):
        self.locked = locked
        self.collection.PropertiesChanged(COLLECTION_IFACE, {"Locked": dbus.Boolean(locked)}, [])
        for item in self.items:
            item.PropertiesChanged(ITEM_IFACE, {"Locked": dbus.Boolean(locked)}, [])

    def props(self, interface):
        if interface != SERVICE_IFACE:
            return {}
        return {"Collections": dbus.Array([self.collection.path], signature="o")}

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, argument):
        if algorithm != "plain":
            raise failure("org.freedesktop.DBus.Error.NotSupported")
        path = "%s/session/%d" % (BASE, self.next_id)
        self.next_id += 1
        Session(self.bus, path)
        return (dbus.String("", variant_level=1), dbus.ObjectPath(path))

    @dbus.service.method(SERVICE_IFACE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, properties, alias):
        raise failure("org.freedesktop.DBus.Error.NotSupported")

    @dbus.service.method(SERVICE_IFACE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        # The locked collection's items are left out of both lists.
        unlocked = [] if self.locked else [i.path for i in self.items if i.matches(attributes)]
        return (dbus.Array(unlocked, signature="o"), dbus.Array([], signature="o"))

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        self.unlocks += 1
        if not self.locked:
            return (dbus.Array(objects, signature="o"), dbus.ObjectPath("/"))
        path = "%s/prompt/%d" % (BASE, self.next_id)
        self.next_id += 1
        Prompt(self, path, list(objects))
        return (dbus.Array([], signature="o"), dbus.ObjectPath(path))

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Lock(self, objects):
        self.set_locked(True)
        return (dbus.Array(objects, signature="o"), dbus.ObjectPath("/"))

    @dbus.service.method(SERVICE_IFACE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        if self.locked:
            return dbus.Dictionary({}, signature="o(oayays)")
        found = {i.path: (session, dbus.ByteArray(b""), dbus.ByteArray(i.secret), "application/octet-stream")
                 for i in self.items if i.path in items}
        return dbus.Dictionary(found, signature="o(oayays)")

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(self.collection.path if name == "default" else "/")

    @dbus.service.method(SERVICE_IFACE, in_signature="so")
    def SetAlias(self, name, collection):
        raise failure("org.freedesktop.DBus.Error.NotSupported")


class Control(dbus.service.Object):
    def __init__(self, fake):
        super().__init__(fake.bus, "/test")
        self.fake = fake

    @dbus.service.method(CONTROL, in_signature="sb")
    def Store(self, secret_hex, locked):
        """The helper's key with these bytes, in a collection locked or not."""
        self.fake.set_locked(False)
        for item in [i for i in self.fake.items if i.matches(HELPER)]:
            item.Delete()
        self.fake.add_item(HELPER, "helper-identity.com.tolvery.mirovane.helper", bytes.fromhex(secret_hex))
        self.fake.set_locked(bool(locked))

    @dbus.service.method(CONTROL, in_signature="s")
    def SetPromptAnswer(self, answer):
        self.fake.prompt_answer = str(answer)

    @dbus.service.method(CONTROL, out_signature="s")
    def State(self):
        f = self.fake
        return json.dumps({
            "locked": f.locked,
            "secrets": [i.secret.hex() for i in f.items if i.matches(HELPER)],
            "prompts": f.prompts, "unlocks": f.unlocks, "writes": f.writes, "creates": f.creates,
        })


def main():
    fake_service.serve(fake_service.arguments().parse_args(), NAME, Fake)


if __name__ == "__main__":
    main()
