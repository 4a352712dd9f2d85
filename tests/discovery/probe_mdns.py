# Probes the responder from another network namespace with hand-made packets:
#   probe_mdns.py IFNAME ON_LINK_IP OFF_LINK_IP RESPONDER_IP COMMAND_FILE
# ON_LINK_IP shares the responder's subnet; OFF_LINK_IP is another address on the same
# interface, outside that subnet. Prints one line per check and "OK" when all hold.
import select, socket, struct, sys, time

ifname, on_link, off_link, responder, command_file = sys.argv[1:6]
ifindex = socket.if_nametoindex(ifname)
GROUP, PORT, IP_PKTINFO, IP_TTL, IP_RECVTTL = "224.0.0.251", 5353, 8, 2, 12
TYPE = "_mirovane._tcp.local"

def name(text):
    return b"".join(bytes([len(l)]) + l.encode() for l in text.split(".")) + b"\0"

def header(qd, ident=0):
    return struct.pack(">HHHHHH", ident, 0, qd, 0, 0, 0)

def plain_query(ident=0):
    return header(1, ident) + name(TYPE) + struct.pack(">HH", 12, 1)

def crafted_query(to_long, to_type, ident=0):
    # One browse question, a question for a 252-byte name, then compressed pointers: first
    # `to_long` to that long name, then `to_type` back to the browse question's name.
    body = name(TYPE) + struct.pack(">HH", 12, 1)
    long_at = 12 + len(body)
    body += name(".".join(c * 62 for c in "abc") + "." + "z" * 60) + struct.pack(">HH", 12, 1)
    for i in range(to_long + to_type):
        body += struct.pack(">HHH", 0xC000 | (long_at if i < to_long else 12), 12, 1)
    return header(2 + to_long + to_type, ident) + body

listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
listener.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
listener.bind(("", PORT))
listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    struct.pack("4s4si", socket.inet_aton(GROUP), b"\0" * 4, ifindex))

def receive(sock, size):
    """One datagram and the IP TTL it arrived with."""
    data, ancillary, _, _ = sock.recvmsg(size, socket.CMSG_SPACE(4))
    ttl = [struct.unpack("i", d[:4])[0] for level, kind, d in ancillary if level == socket.IPPROTO_IP and kind == IP_TTL]
    return data, ttl[0] if ttl else None

def response(data, ttl):
    """Whether a datagram heard on the group is a response; each must have left the
    responder with IP TTL 255."""
    if len(data) >= 12 and data[2] & 0x80:
        assert ttl == 255, ttl
        return True
    return False

def responses(seconds, first_only=False):
    """Multicast DNS responses heard on the group within `seconds` (or until the first)."""
    out, end = [], time.time() + seconds
    while (left := end - time.time()) > 0 and not (first_only and out):
        if not select.select([listener], [], [], left)[0]: break
        data, ttl = receive(listener, 9000)
        if response(data, ttl): out.append(data)
    return out

def responses_so_far():
    """The responses already waiting on the group socket."""
    out = []
    while select.select([listener], [], [], 0)[0]:
        data, ttl = receive(listener, 9000)
        if response(data, ttl): out.append(data)
    return out

def multicast_query(source, packet):
    listener.sendmsg([packet], [(socket.IPPROTO_IP, IP_PKTINFO,
                                 struct.pack("I4s4s", ifindex, socket.inet_aton(source), b"\0" * 4))], 0, (GROUP, PORT))

def legacy_socket(source):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
    s.bind((source, 0))
    return s

def legacy_reply(source, packet, wait=5.0):
    with legacy_socket(source) as s:
        s.sendto(packet, (responder, PORT))
        data, ttl = receive(s, 65535) if select.select([s], [], [], wait)[0] else (None, None)
    assert data is None or ttl == 255, ttl
    return data

def all_handled():
    """Returns once the responder has handled every packet sent before: it answers packets
    in order, one at a time, so the reply to an on-link query sent now comes after any
    reply to an earlier one."""
    assert legacy_reply(on_link, plain_query(0x5151)) is not None, "no reply to the on-link query"

def legacy_replies(source, packets):
    """The replies to legacy queries from `source`, each from a socket of its own: none
    may come later than the reply to a query sent after them."""
    sockets = [legacy_socket(source) for _ in packets]
    for s, packet in zip(sockets, packets): s.sendto(packet, (responder, PORT))
    all_handled()
    out = []
    for s in sockets:
        if select.select([s], [], [], 0)[0]:
            data, ttl = receive(s, 65535)
            assert ttl == 255, ttl
            out.append(data)
        s.close()
    return out

def skip_name(data, at):
    while data[at] and data[at] & 0xC0 != 0xC0: at += 1 + data[at]
    return at + (1 if data[at] == 0 else 2)

def goodbye(data):
    """Whether a response withdraws its records: its first answer has TTL 0."""
    questions, answers = struct.unpack(">HH", data[4:8])
    if not answers: return False
    at = 12
    for _ in range(questions): at = skip_name(data, at) + 4
    at = skip_name(data, at)
    return struct.unpack(">I", data[at + 4:at + 8])[0] == 0

# The announcer withdraws the service and registers it again. Once its goodbye is heard, no
# announcement from its start can follow: the only multicast still to come are the two
# announcements of the new registration, a second apart.
with open(command_file, "a") as f: f.write("withdraw\nrenew\n")
withdrawn, announced, end = False, 0, time.time() + 15
while announced < 2 and (left := end - time.time()) > 0:
    for r in responses(left, first_only=True):
        if goodbye(r): withdrawn, announced = True, 0
        elif withdrawn: announced += 1
assert withdrawn and announced == 2, (withdrawn, announced)
last_multicast = time.time()

plain = legacy_reply(on_link, plain_query(0x1234))
assert plain is not None and plain[:2] == b"\x12\x34", plain
print("plain", len(plain), flush=True)
# Pointers to the long name spell out far more than the packet holds: no reply at all.
flood = legacy_replies(on_link, [crafted_query(200, 0, 0x4321)])
assert not flood, [len(f) for f in flood]
print("crafted, 200 long pointers", len(flood[0]) if flood else "none", flush=True)
# Within what the responder reads: answered once, the answered question echoed once.
crafted = legacy_reply(on_link, crafted_query(12, 100, 0x4322))
assert crafted is not None and len(crafted) <= len(plain), (len(plain), crafted and len(crafted))
print("crafted, 12 long and 100 repeated", len(crafted), flush=True)
off = legacy_replies(off_link, [plain_query(1), crafted_query(12, 100, 2)])
assert not off, [len(r) for r in off]
print("off-link unicast none", flush=True)

time.sleep(max(0.0, last_multicast + 1.2 - time.time()))  # past the once-a-second limit
multicast_query(off_link, plain_query())
all_handled()
heard = responses_so_far()
assert not heard, len(heard)
print("off-link multicast none", flush=True)

multicast_query(on_link, plain_query())
multicast_query(on_link, plain_query())
heard = responses(5.0, first_only=True)
all_handled()
heard += responses_so_far()
assert len(heard) == 1, len(heard)
print("repeated multicast 1", flush=True)
print("OK", flush=True)
