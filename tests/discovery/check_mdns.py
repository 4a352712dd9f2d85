# Browses and resolves the helper's service with python-zeroconf, then waits for the
# goodbye once the announcer is told to withdraw (via the file named by argv[5]).
import sys, time, os
from zeroconf import Zeroconf, ServiceBrowser, IPVersion
from zeroconf.const import _TYPE_A, _TYPE_SRV, _TYPE_TXT, _TYPE_PTR, _CLASS_IN

TYPE = "_mirovane._tcp.local."
local_ip, name, host, ip, go_file = sys.argv[1:6]
zc = Zeroconf(interfaces=[local_ip], ip_version=IPVersion.V4Only)
found, removed = [], []

class L:
    def add_service(self, zc, t, n): found.append(n)
    def update_service(self, zc, t, n): pass
    def remove_service(self, zc, t, n): removed.append(n)

ServiceBrowser(zc, TYPE, L())
t0 = time.time()
while not found and time.time() - t0 < 8: time.sleep(0.1)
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
print("RESOLVED", flush=True)
open(go_file, "w").close()
t0 = time.time()
while not removed and time.time() - t0 < 8: time.sleep(0.1)
assert full in removed, removed
print("OK", flush=True)
zc.close()
