"""What the administrator is told when something the engine needs is not as it should be, read
from the event log of the real NorvaneEngine: a service whose port another program holds (TCP
and UDP), a configuration store that was emptied or damaged (refused by the engine and nvreg,
and left as it is), and a damaged or emptied web cache index (one warning with what was lost)."""

import os
import random
import re
import shutil
import socket

import cacheindex
import harness

ROOT = harness.CONFIG_ROOT

STORE_DAMAGED = ("The configuration store %s is damaged (empty, cut short, or not a configuration "
                 "store) and is left as it is. Restore it from a copy, or move it away (with its "
                 "-wal and -shm files) to start afresh with an empty configuration.")


def service(name, kind, port):
    return ('\n[%s\\Services\\%s]\n"ServiceType"="%s"\n"Name"="%s"\n"PortNumber"=dword:%08x\n'
            '"SpecifiedInterfaceAddress"=dword:00000001\n"InterfaceAddress"="127.0.0.1"\n') % (
                ROOT, name, kind, name, port)


def errors(norvane, source):
    return [e.text for e in norvane.events() if e.source == source and e.type == "Error"]


class PortTaken(harness.EngineTestCase):
    def test_a_service_that_cannot_listen_is_an_error_event_with_address_port_and_reason(self):
        held_tcp = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(held_tcp.close)
        held_udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(held_udp.close)
        held_udp.bind(("127.0.0.1", 0))
        tcp_port, udp_port = held_tcp.getsockname()[1], held_udp.getsockname()[1]
        remote, free = harness.free_ports(2)
        n = self.new_norvane()
        n.import_reg(harness.base_reg(os.path.join(n.root, "Logs"), remote)
                     + service("Telnet Proxy", "CTelnetService", tcp_port)
                     + service("DNS", "CDNSService", udp_port)
                     + service("POP3 Proxy", "CPOP3Service", free))
        n.install_and_start()
        n.wait_for_port(free)
        for text in ('Service "Telnet Proxy" failed to start: it cannot listen on TCP 127.0.0.1 '
                     'port %d: address already in use (socket error 10048).' % tcp_port,
                     'Service "DNS" failed to start: it cannot listen on UDP 127.0.0.1 '
                     'port %d: address already in use (socket error 10048).' % udp_port):
            n.wait_for_event(text)
        # The service's own log keeps its line; the service that could listen is not named.
        harness.wait_for_log(os.path.join(n.root, "Logs", "Telnet Proxy.log"),
                             "Service failed startup Socket Error 10048")
        self.assertEqual(len(errors(n, "NorvaneEngine")), 2, n.events())


class StoreDamaged(harness.EngineTestCase):
    def test_an_emptied_or_damaged_store_is_refused_and_left_as_it_is(self):
        remote, web = harness.free_ports(2)
        n = self.new_norvane()
        n.import_reg(harness.base_reg(os.path.join(n.root, "Logs"), remote)
                     + service("WWW Proxy", "CWWWService", web))
        n.install_and_start()
        n.wait_for_port(web)
        self.assertEqual(n.stop().returncode, 0)
        n.wait_for_engine_end()
        store = os.path.join(n.state_dir, "machine.db")
        for journal in (store + "-wal", store + "-shm"):
            if os.path.exists(journal):
                os.unlink(journal)
        with open(store, "rb") as f:
            whole = f.read()
        shutil.copyfile(store, os.path.join(n.root, "machine.db.copy"))
        message = STORE_DAMAGED % store
        damages = (("emptied", b""),
                   ("cut in half", whole[:len(whole) // 2]),
                   ("random bytes", random.Random(65).randbytes(len(whole))))
        for what, damaged in damages:
            with self.subTest(what):
                with open(store, "wb") as f:
                    f.write(damaged)
                for switch in ("-i", "-start", "-v"):
                    done = n.engine(switch)
                    self.assertEqual((done.returncode, done.stdout, done.stderr),
                                     (1, "", message + "\n"), switch)
                done = n.nvreg("list", ROOT + "\\Services")
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (1, "", "nvreg: %s\n" % message))
                self.assertEqual(errors(n, "NorvaneEngine"), [message] * 3)
                self.assertEqual(errors(n, "nvreg"), [message])
                with open(store, "rb") as f:
                    self.assertEqual(f.read(), damaged)
                self.assertEqual(n.engine_pids(), [])
                os.unlink(n.event_file)
        # Restored from the copy, the store serves again with everything it held.
        shutil.copyfile(os.path.join(n.root, "machine.db.copy"), store)
        n.start()
        n.wait_for_port(web)



class CacheIndexDamaged(harness.EngineTestCase):
    def test_a_damaged_or_emptied_index_is_one_warning_with_what_was_lost(self):
        remote, = harness.free_ports(1)
        n = self.new_norvane()
        n.import_reg(harness.base_reg(os.path.join(n.root, "Logs"), remote))
        folder = os.path.join(n.root, "cache")
        index = os.path.join(folder, "cache.idx")
        records = [cacheindex.Record(b"h/%02d" % i, b"%08d" % i, 0x5F5E1000, 0x5F5E1000,
                                     b"text/plain", 4, 0) for i in range(1, 21)]
        whole = b"".join(cacheindex.encode(r) for r in records)
        noise = random.Random(65).randbytes(len(whole))
        damaged = "The web cache index %s is damaged and was read up to its first bad record: " % index
        incomplete = "The web cache index %s did not match the cache folder: " % index
        cases = (
            # Cut inside its eleventh record: ten read, the other ten files go.
            ("cut in half", whole[:len(whole) // 2 + 3],
             damaged + "10 records read, 0 records dropped, 10 content files removed."),
            ("emptied", b"", incomplete + "0 records read, 0 records dropped, 20 content files removed."),
            ("random bytes", noise, None),
        )
        installed = False
        for what, data, expected in cases:
            with self.subTest(what):
                os.makedirs(folder, exist_ok=True)
                for r in records:
                    with open(os.path.join(folder, r.file_name.decode() + ".nvc"), "wb") as f:
                        f.write(b"body")
                with open(index, "wb") as f:
                    f.write(data)
                if not installed:
                    n.install()
                    installed = True
                n.start()
                n.wait_for_port(remote)
                warnings = [e.text for e in n.events() if e.type == "Warning"]
                self.assertEqual(len(warnings), 1, n.events())
                if expected is not None:
                    self.assertEqual(warnings[0], expected)
                else:
                    # Whatever garbage was read as records names no file of the cache.
                    self.assertRegex(warnings[0], "^" + re.escape(damaged) + r"(\d+) records read, "
                                     r"\1 records dropped, 20 content files removed\.$")
                left = sorted(f for f in os.listdir(folder) if f.endswith(".nvc"))
                self.assertEqual(left, ["%08d.nvc" % i for i in range(1, 11)] if what == "cut in half"
                                 else [])
                self.assertEqual(n.stop().returncode, 0)
                n.wait_for_engine_end()
                os.unlink(n.event_file)
                shutil.rmtree(folder)


if __name__ == "__main__":
    harness.main()
