"""The console's Exit and a user's first log-on against a live NorvaneEngine, through the console
scenario program (consoledriver.py): a user who must change his password sees one window, the
Change Password dialog saying why, and nothing stays behind once the change is made; Exit and
closing the main window with changes the engine has not saved ask first, No keeps the console
on-line, and after Save changes Exit asks nothing."""

import os

import consoledriver
import harness
import rcp

NOTICE = "You must change your password.\\nUntil then you have no rights on this system"
EXIT_QUESTION = ("box Configuration changed|You have made configuration changes\\ndo you want to exit "
                 "without saving them")


def ended(console):
    """The exit code of a console program that is ending by itself."""
    console.process.stdin.close()
    code = console.process.wait(timeout=consoledriver.TIMEOUT)
    console.process.stdout.close()
    return code


class ConsoleExit(consoledriver.ConsoleTestCase):
    def test_first_logon_and_exit_with_unsaved_changes(self):
        norvane = self.new_norvane()
        port = harness.free_port()
        norvane.import_reg(rcp.service_reg(port, os.path.join(norvane.root, "logs")) +
                           rcp.user_reg("alice", b"wonder", administrator=True) +
                           rcp.user_reg("carol", b"c4rol", must_change=True))
        norvane.install_and_start()
        norvane.wait_for_port(port)

        # The first log-on: Change Password alone, saying why; nothing left after the change.
        carol = consoledriver.Console(norvane, "127.0.0.1", port, "carol", display=True)
        self.addCleanup(carol.process.kill)
        carol.do("logon c4rol")
        carol.do("wait password " + NOTICE)
        self.assertEqual(carol.report("windows"), "windows Change Password")
        carol.do("change-password c4rol n3w")
        harness.wait_until(lambda: rcp.Client.logs_on(port, b"carol", b"n3w"), message="carol's new password")
        self.assertEqual(carol.report("windows"), "windows ")
        self.assertEqual(carol.seen("alert "), [])
        # Without changes Exit asks nothing.
        carol.do("exit")
        self.assertEqual(ended(carol), 0)
        self.assertEqual(carol.seen("box "), [])

        # A change the engine holds but has not saved: Exit and the window's close ask, and No
        # keeps the console on-line.
        alice = consoledriver.Console(norvane, "127.0.0.1", port, "alice", display=True)
        self.addCleanup(alice.process.kill)
        alice.do("logon wonder")
        alice.do("wait " + consoledriver.ONLINE)
        alice.do("wait view cfg 130 -")
        alice.do("add-group Ops")
        alice.do("wait view cfg 25 item 1 Ops")
        for command in ("exit", "close"):
            alice.do("answer-no")
            alice.do(command)
            alice.do("wait " + EXIT_QUESTION)
            self.assertEqual(alice.report("flags"), "flags online=1 changed=1 logon=1")

        # Saved, Exit goes without a question.
        alice.do("save")
        harness.wait_until(lambda: alice.report("flags") == "flags online=1 changed=0 logon=1",
                           message=lambda: "\n".join(alice.log))
        asked = len(alice.seen("box "))
        alice.do("exit")
        self.assertEqual(ended(alice), 0)
        self.assertEqual(len(alice.seen("box ")), asked)


if __name__ == "__main__":
    harness.main()
