# Browses and resolves the helper's service with python-zeroconf, then has the announcer
# withdraw it (by appending COMMAND to the announcer's command file) and waits until no
# record of it is left alive in zeroconf's cache.
#   check_mdns.py LOCAL_IP NAME HOST IP COMMAND_FILE COMMAND
import sys, time
from zeroconf import Zeroconf, ServiceBrowser, IPVersion
from zeroconf._utils.time import current_time_millis
from zeroconf.const import _TYPE_A, _TYPE_SRV, _TYPE_TXT, _TYPE_PTR, _CLASS_IN

TYPE = "_mirovane._tcp.local."
SERVICES = "_services._dns-sd._udp.local."
local_ip, name, host, ip, command_file, command = sys.argv[1:7]
zc = Zeroconf(interfaces=[local_ip], ip_version=IPVersion.V4Only)
found = []

class L:
    def add_service(self, zc, t, n): found.append(n) if t == TYPE else None
    def update_service(self, zc, t, n): pass
    def remove_service(self, zc, t, n): pass

def alive():
    now = current_time_millis()
    return sorted((r.key, r.type) for n in zc.cache.names() for r in zc.cache.entries_with_name(n)
                  if not r.is_expired(now))

# Browsing the service types too makes zeroconf ask for (and cache) the services pointer
# even when it started after the announcements.
ServiceBrowser(zc, [TYPE, SERVICES], L())
t0 = time.time()
while not found and time.time() - t0 < 10: time.sleep(0.1)
full = name + "." + TYPE
assert full in found, found
info = zc.get_service_info(TYPE, full, timeout=3000)
assert info is not None
assert info.server == host, info.server
assert info.port == 47821 and (info.priority, info.weight) == (0, 0), info
assert info.parsed_addresses() == [ip], info.parsed_addresses()
assert info.properties == {b"os": b"linux", b"v": b"1"}, info.properties
ttl = lambda n, t: sorted(r.ttl for r in zc.cache.get_all_by_details(n, t, _CLASS_IN))
assert ttl(host, _TYPE_A) == [120], ttl(host, _TYPE_A)
assert ttl(full, _TYPE_SRV) == [4500], ttl(full, _TYPE_SRV)
assert ttl(full, _TYPE_TXT) == [4500], ttl(full, _TYPE_TXT)
assert 4500 in ttl(TYPE, _TYPE_PTR), ttl(TYPE, _TYPE_PTR)
t0 = time.time()
while (SERVICES.lower(), _TYPE_PTR) not in alive() and time.time() - t0 < 10: time.sleep(0.1)
assert (SERVICES.lower(), _TYPE_PTR) in alive(), alive()
print("RESOLVED", flush=True)
with open(command_file, "a") as f: f.write(command + "\n")
t0 = time.time()
while alive() and time.time() - t0 < 8: time.sleep(0.1)
assert not alive(), alive()
print("OK", flush=True)
zc.close()
