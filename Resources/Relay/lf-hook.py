#!/usr/bin/env python3
# LedgeFinch hook relay. A coding agent runs it (through the lf-hook wrapper) once per hook event: it reads the
# agent's hook JSON on standard input, tags and normalises it, sends it as one line to the app's socket and, for a
# permission request or a question, waits for the user's decision and prints it in the agent's own format.
# It keeps no state, uses only the standard library, prints nothing when anything goes wrong and always exits 0.

import codecs
import os
import sys
import time

# The json and socket modules cost an agent more start-up time than the rest of the relay (json pulls in re and
# enum): the relay calls the C parts they are built on directly, with json's default settings, so every byte it sends
# and prints is the same. An interpreter without them gets the modules themselves.
try:
    import _json
    from _socket import AF_UNIX, SOCK_STREAM, socket as _socket_type
except ImportError:
    _json = None
    from socket import AF_UNIX, SOCK_STREAM, socket as _socket_type

HERE = os.path.dirname(os.path.abspath(__file__))
# The app writes this script into its own folder at every start, beside its socket.
SOCKET_PATH = os.path.join(HERE, "lf.sock")
PREVIOUS_STATUS_LINE = os.path.join(HERE, "statusline-previous.json")

EVENT_TIMEOUT = 0.3  # ordinary events and the status line: fire and forget
PERMISSION_TIMEOUT = 118.0  # below the agents' own 120 s hook limit
QUESTION_TIMEOUT = 125.0  # below Claude Code's 130 s limit for the question hook
STATUS_COMMAND_TIMEOUT = 10.0
CHUNK = 4096
TRANSCRIPT_HEAD = 16384
TRANSCRIPT_TAIL = 65536
CONNECT_BUDGET = 0.3  # for retrying a busy app's full backlog; then the event is dropped or the agent asks itself
REQUEST_CAP = 1048576  # the app refuses a longer line, so long tool texts are cut to fit
MIN_CUT = 1024  # the beginning of a cut text that is always kept
MAX_NESTING = 64  # a field nested deeper is sent as its JSON text (the app refuses a line nested past 512)
CUT_MARKER = "\n[... %d characters cut]"
FIELDS_CUT = "vimbel_fields_cut"  # how many fields an event over the cap lost, when cutting texts was not enough
# What the app reads of an event: these stay when other fields have to go to bring an event under the cap.
APP_FIELDS = frozenset((
    "hook_event_name", "vimbel_kind", "vimbel_agent", "vimbel_has_transport", "session_id", "conversation_id",
    "tool_name", "tool_use_id", "tool_input", "tool_response", "cwd", "transcript_path", "permission_mode",
    "bundle_id", "host_process", "term_program", "iterm_session_id", "term_session_id", "terminal_tab",
    "session_root", "session_title", "platform", "prompt", "message", "notification_type", "last_assistant_message",
    "prompt_response", "error", "source", "reason", "rate_limits", "permission_suggestions", "stop_hook_active",
))

EMPTY_LINE = "{}"
DECISION_ASK_LINE = '{"decision":"ask"}'
DENIED_MESSAGE = "Denied from Yarvo"
CHANGE_PLAN_MESSAGE = "The user wants to change the plan and will type the changes in the terminal."

CANONICAL_EVENTS = {
    "BeforeTool": "PreToolUse",
    "BeforeToolSelection": "PreToolUse",
    "pre_tool_use": "PreToolUse",
    "preToolUse": "PreToolUse",
    "AfterTool": "PostToolUse",
    "AfterModel": "PostToolUse",
    "PostInvocation": "PostToolUse",
    "post_tool_use": "PostToolUse",
    "postToolUse": "PostToolUse",
    "BeforeAgent": "UserPromptSubmit",
    "PreInvocation": "UserPromptSubmit",
    "user_prompt_submit": "UserPromptSubmit",
    "userPromptSubmitted": "UserPromptSubmit",
    "AfterAgent": "Stop",
    "stop": "Stop",
    "agentStop": "Stop",
    "startup": "SessionStart",
    "session_start": "SessionStart",
    "sessionStart": "SessionStart",
    "exit": "SessionEnd",
    "session_end": "SessionEnd",
    "sessionEnd": "SessionEnd",
    "notification": "Notification",
    "permissionRequest": "PermissionRequest",
}

# Capitalised tool arguments that are also given under the lower-case names the app reads.
TOOL_ARGUMENT_ALIASES = (
    ("CommandLine", "command"),
    ("FilePath", "file_path"),
    ("Path", "path"),
    ("Url", "url"),
    ("Query", "query"),
    ("Pattern", "pattern"),
)

# The programs that can host an agent, from the app's table of Linux applications (the app fills this in when it
# builds the relay): the host is reported as "bundle_id" by the same identifier the app gives the program's windows.
LINUX_APPS = []
MULTIPLEXERS = ("tmux: server", "tmux", "screen")  # comm of a tmux server (its own name for itself), of screen's
MAX_ANCESTORS = 32
MULTIPLEXER_QUERY_TIMEOUT = 0.5

class _DecoderSettings:
    # What json's C scanner reads from its decoder; these are json.loads' defaults.
    strict = True
    object_hook = None
    object_pairs_hook = None
    parse_float = float
    parse_int = int
    parse_constant = {"-Infinity": float("-inf"), "Infinity": float("inf"), "NaN": float("nan")}.__getitem__
    memo = {}


JSON_SPACE = " \t\n\r"


def _unserializable(value):
    raise TypeError("Object of type %s is not JSON serializable" % value.__class__.__name__)


def _text_encoding(data):
    # The encoding json.loads assumes for bytes: by byte-order mark, else by where the zero bytes are.
    if data.startswith((codecs.BOM_UTF32_BE, codecs.BOM_UTF32_LE)):
        return "utf-32"
    if data.startswith((codecs.BOM_UTF16_BE, codecs.BOM_UTF16_LE)):
        return "utf-16"
    if data.startswith(codecs.BOM_UTF8):
        return "utf-8-sig"
    if len(data) >= 4:
        if not data[0]:
            return "utf-16-be" if data[1] else "utf-32-be"
        if not data[1]:
            return "utf-16-le" if data[2] or data[3] else "utf-32-le"
    elif len(data) == 2:
        if not data[0]:
            return "utf-16-be"
        if not data[1]:
            return "utf-16-le"
    return "utf-8"


if _json is not None:
    _scan_once = _json.make_scanner(_DecoderSettings())

    def loads(text):
        """json.loads with its defaults; a ValueError for anything that is not one JSON text."""
        if isinstance(text, str):
            if text.startswith("\ufeff"):
                raise ValueError("Unexpected UTF-8 BOM (decode using utf-8-sig)")
        elif isinstance(text, (bytes, bytearray)):
            text = text.decode(_text_encoding(text), "surrogatepass")
        else:
            raise TypeError("the JSON object must be str, bytes or bytearray, not %s" % text.__class__.__name__)
        start = len(text) - len(text.lstrip(JSON_SPACE))
        try:
            value, end = _scan_once(text, start)
        except StopIteration:
            raise ValueError("Expecting value") from None
        if text[end:].strip(JSON_SPACE):
            raise ValueError("Extra data")
        return value

    # One encoder for every call: it keeps no state between them (its record of the containers being written,
    # against cycles, is empty again after each).
    _encode = _json.make_encoder({}, _unserializable, _json.encode_basestring_ascii, None, ": ", ", ", False, False,
                                 True)

    def dumps(value):
        # One line: newlines inside strings and every non-ASCII character are escaped (json.dumps' defaults).
        if isinstance(value, str):
            return _json.encode_basestring_ascii(value)
        return "".join(_encode(value, 0))

else:
    import json

    loads = json.loads

    def dumps(value):
        return json.dumps(value, ensure_ascii=True)


EMITTED = []


def emit(text):
    EMITTED.append(True)
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


# ---- host application ----


def parent_pid(pid):
    with open("/proc/%d/status" % pid, "r", encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("PPid:"):
                return int(line.split()[1])
    return 0


def process_name(pid):
    with open("/proc/%d/comm" % pid, "r", encoding="utf-8", errors="replace") as f:
        return f.read().rstrip("\n")


def own_processes(name):
    """The user's processes with this comm name."""
    found = []
    uid = os.getuid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.stat("/proc/" + entry).st_uid == uid and process_name(int(entry)) == name:
                found.append(int(entry))
        except (OSError, ValueError):
            continue
    return found


def tmux_client():
    """The pid of the tmux client showing this session: the one tmux itself names, else the only one there is."""
    try:
        import subprocess  # only sessions in tmux pay for it

        command = ["tmux", "display-message", "-p"]
        pane = os.environ.get("TMUX_PANE", "")
        if pane:
            command += ["-t", pane]
        output = subprocess.run(
            command + ["#{client_pid}"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            timeout=MULTIPLEXER_QUERY_TIMEOUT,
        ).stdout
        pid = int(output.strip() or b"0")
        if pid > 1:
            return pid
    except Exception:
        pass
    clients = own_processes("tmux: client")
    return clients[0] if len(clients) == 1 else 0


def screen_client(server):
    """The pid of the screen process attached to this session: the one that started it while it stays, else the
    only other screen process there is."""
    try:
        parent = parent_pid(server)
        if parent > 1 and process_name(parent) == "screen":
            return parent
    except (OSError, ValueError, IndexError):
        pass
    clients = [pid for pid in own_processes("screen") if pid != server]
    return clients[0] if len(clients) == 1 else 0


def host_in_ancestry(processes):
    """The nearest program of the table among the ancestor processes, looking through tmux and screen to the terminal
    that shows them: (identifier, process name) when one is found, else ("", the names passed on the way)."""
    seen = []
    pid = os.getppid()
    for _ in range(MAX_ANCESTORS):
        if pid <= 1:
            break
        try:
            name = process_name(pid)
            seen.append(name)
            if name in processes:
                return processes[name], name
            client = 0
            if name in ("tmux: server", "tmux") and os.environ.get("TMUX"):
                client = tmux_client()
            elif name == "screen" and os.environ.get("STY"):
                client = screen_client(pid)
            pid = parent_pid(client) if client else parent_pid(pid)
        except (OSError, ValueError, IndexError):
            break
    return "", " < ".join(seen)


def host_in_environment():
    for app in LINUX_APPS:
        for variable, value in app["environment"]:
            current = os.environ.get(variable, "")
            if current and (not value or current == value):
                return app["id"], variable
    return "", ""


def host_app():
    """(identifier of the hosting program or "", what told it: the process name, the variable or the ancestors)."""
    try:
        processes = {}
        for app in LINUX_APPS:
            for name in app["processes"]:
                processes.setdefault(name, app["id"])
        found, process = host_in_ancestry(processes)
        if found:
            return found, process
        # Inherited variables only when the ancestry tells nothing; behind a multiplexer they are the server's.
        if not any(name in MULTIPLEXERS for name in process.split(" < ")):
            found, variable = host_in_environment()
            if found:
                return found, variable
        return "", process
    except Exception:
        return "", ""


# ---- message context ----


def add_terminal_fields(hook):
    for key, variable in (
        ("term_program", "TERM_PROGRAM"),
        ("iterm_session_id", "ITERM_SESSION_ID"),
        ("term_session_id", "TERM_SESSION_ID"),
    ):
        if key not in hook:
            hook[key] = os.environ.get(variable, "")
    if "bundle_id" not in hook:
        hook["bundle_id"], hook["host_process"] = host_app()
    if "terminal_tab" not in hook:
        tab = terminal_tab(hook.get("bundle_id"))
        if tab:
            hook["terminal_tab"] = tab


def terminal_tab(host):
    """Where the shell runs in its terminal, for the terminals that let other programs show one of their tabs: the
    terminal's bus name and the tab's object paths. None inside tmux or screen, whose server keeps the variables of
    the tab it was started in."""
    if os.environ.get("TMUX") or os.environ.get("STY"):
        return None
    get = os.environ.get
    if host == "org.gnome.Terminal" and get("GNOME_TERMINAL_SCREEN"):
        return {"service": get("GNOME_TERMINAL_SERVICE", ""), "session": get("GNOME_TERMINAL_SCREEN")}
    if host == "org.kde.konsole" and get("KONSOLE_DBUS_SESSION"):
        return {"service": get("KONSOLE_DBUS_SERVICE", ""), "window": get("KONSOLE_DBUS_WINDOW", ""),
                "session": get("KONSOLE_DBUS_SESSION")}
    return None


def workspace_folder(hook):
    value = hook.get("workspacePaths")
    if not value:
        value = hook.get("workspace_roots")
    if isinstance(value, list) and value:
        return value[0]
    try:
        return os.getcwd()
    except OSError:
        return ""


def add_session_names(hook):
    # The pill is named after the folder the session started in, or after a title the user gave the session.
    path = hook.get("transcript_path")
    if not isinstance(path, str) or not path:
        return
    try:
        with open(path, "rb") as f:
            for line in f.read(TRANSCRIPT_HEAD).split(b"\n"):
                try:
                    entry = loads(line)
                except ValueError:
                    continue
                if isinstance(entry, dict) and entry.get("cwd"):
                    hook["session_root"] = entry["cwd"]
                    break
            size = f.seek(0, os.SEEK_END)
            start = max(0, size - TRANSCRIPT_TAIL)
            f.seek(start)
            lines = f.read().split(b"\n")
            if start > 0:
                lines = lines[1:]  # the read began inside a line
            for line in reversed(lines):
                if b'"custom-title"' in line:
                    entry = loads(line)
                    if isinstance(entry, dict) and entry.get("customTitle"):
                        hook["session_title"] = entry["customTitle"]
                    break
    except Exception:
        pass


def normalise_event_name(hook, fallback):
    name = hook.get("hook_event_name")
    if not name:
        name = fallback
    if name:
        hook["hook_event_name"] = CANONICAL_EVENTS.get(name, name)


def normalise_tool_fields(hook):
    if "tool_name" not in hook:
        tool = hook.get("toolName")
        if not tool:
            call = hook.get("toolCall")
            tool = call.get("name") if isinstance(call, dict) else None
            if not tool:
                tool = hook.get("tool")
        if tool:
            hook["tool_name"] = tool
    if "tool_input" not in hook:
        arguments = hook.get("toolArgs")
        call = hook.get("toolCall")
        if isinstance(arguments, str):
            # Copilot CLI sends its tool's arguments as JSON text.
            try:
                arguments = loads(arguments)
            except ValueError:
                pass
        if isinstance(arguments, dict):
            hook["tool_input"] = arguments
        elif isinstance(call, dict) and isinstance(call.get("args"), dict):
            copy = dict(call["args"])
            for original, lower in TOOL_ARGUMENT_ALIASES:
                if original in copy:
                    copy[lower] = copy[original]
            hook["tool_input"] = copy
    if "session_id" not in hook:
        for key in ("conversationId", "conversation_id", "sessionId", "GEMINI_SESSION_ID"):
            if hook.get(key):
                hook["session_id"] = hook[key]
                return
        from_environment = os.environ.get("GEMINI_SESSION_ID", "")
        if from_environment:
            hook["session_id"] = from_environment


# ---- socket ----


def connect(timeout):
    # A full listen backlog (EAGAIN) means the app is busy, not gone: try again within the connect budget.
    deadline = time.monotonic() + CONNECT_BUDGET
    pause = 0.005
    while True:
        sock = _socket_type(AF_UNIX, SOCK_STREAM)
        sock.settimeout(timeout)
        try:
            sock.connect(SOCKET_PATH)
            return sock
        except BlockingIOError:
            sock.close()
            if time.monotonic() + pause > deadline:
                raise
        except BaseException:
            sock.close()
            raise
        time.sleep(pause)
        pause = min(pause * 2, 0.04)


def large_strings(value, found, depth=0):
    """Appends (container, key) for every long string inside value."""
    if depth > 64:
        return
    items = value.items() if isinstance(value, dict) else enumerate(value) if isinstance(value, list) else ()
    for key, item in items:
        if isinstance(item, str):
            if len(item) > MIN_CUT:
                found.append((value, key))
        else:
            large_strings(item, found, depth + 1)


def cut(text, drop):
    """text with its end replaced by a marker, at least `drop` bytes shorter when serialised if it can be; None
    when marking it would save nothing."""
    size = len(dumps(text))
    low, high = MIN_CUT, len(text)
    while low < high:  # the longest beginning that, marked, saves enough
        middle = (low + high + 1) // 2
        if size - len(dumps(text[:middle] + CUT_MARKER % (len(text) - middle))) >= drop:
            low = middle
        else:
            high = middle - 1
    shorter = text[:low] + CUT_MARKER % (len(text) - low)
    return shorter if len(dumps(shorter)) < size else None


def trim_to_cap(message, excess):
    """Shortens the longest strings of the tool's input and result, longest first, until the message is `excess`
    bytes shorter: the app drops a message over its cap, and the beginning of a long text is worth showing."""
    found = []
    for field in ("tool_input", "tool_response", "toolResult"):
        large_strings(message.get(field), found)
    if isinstance(message.get("toolArgs"), str) and len(message["toolArgs"]) > MIN_CUT:
        found.append((message, "toolArgs"))  # Copilot's arguments as text, already parsed into "tool_input"
    found.sort(key=lambda place: len(place[0][place[1]]), reverse=True)
    for container, key in found:
        if excess <= 0:
            break
        text = container[key]
        shorter = cut(text, excess)
        if shorter is not None:
            container[key] = shorter
            excess -= len(dumps(text)) - len(dumps(shorter))


def nests_deeper(value, limit):
    """True when containers inside value nest deeper than limit (without recursion, however deep)."""
    stack = [(value, 0)]
    while stack:
        item, depth = stack.pop()
        if depth > limit:
            return True
        if isinstance(item, dict):
            stack.extend((inner, depth + 1) for inner in item.values())
        elif isinstance(item, list):
            stack.extend((inner, depth + 1) for inner in item)
    return False


def flatten_to_cap(message, excess):
    """What trim_to_cap could not shorten enough (a crowd of short strings, texts nested too deep to look into):
    the largest fields become the beginning of their JSON text with the cut marker, largest first. The event then
    still reaches the app, with its short fields (event, session, tool) whole."""
    sizes = sorted(((len(dumps(value)), key) for key, value in message.items()), reverse=True)
    for size, key in sizes:
        if excess <= 0:
            break
        value = message[key]
        text = value if isinstance(value, str) else dumps(value)
        if len(text) <= MIN_CUT:
            continue
        # As a string the text is escaped once more, and longer than the value was: that too has to go.
        shorter = cut(text, excess + len(dumps(text)) - size)
        if shorter is not None:
            message[key] = shorter
            excess -= size - len(dumps(shorter))


def leave_out_to_cap(message, excess):
    """What cutting texts left over the cap is a crowd of short fields, or a field with a long name: the fields the
    app reads stay, then the others in their order while they fit, and the count of those left out is sent instead."""
    sizes = {key: len(dumps(key)) + len(dumps(value)) + 4 for key, value in message.items()}  # with ": " and ", "
    room = REQUEST_CAP - 2 - len(dumps({FIELDS_CUT: len(message)}))
    kept = set()
    for wanted in (True, False):
        for key, size in sizes.items():
            if (key in APP_FIELDS) == wanted and size <= room:
                kept.add(key)
                room -= size
    left_out = len(message) - len(kept)
    for key in [key for key in message if key not in kept]:
        del message[key]
    message[FIELDS_CUT] = left_out


def message_bytes(message):
    """The line to send: the message itself while it fits the app's limits, else a shortened copy (the hook is still
    needed whole for the agent's reply)."""
    deep = [key for key, value in message.items() if isinstance(value, (dict, list)) and nests_deeper(value, MAX_NESTING)]
    data = (dumps(message) + "\n").encode("utf-8")
    if not deep and len(data) - 1 <= REQUEST_CAP:
        return data
    message = loads(data)
    for key in deep:
        message[key] = dumps(message[key])
    data = (dumps(message) + "\n").encode("utf-8")
    for shorten in (trim_to_cap, flatten_to_cap, leave_out_to_cap):
        if len(data) - 1 <= REQUEST_CAP:
            break
        try:
            shorten(message, len(data) - 1 - REQUEST_CAP)
        except Exception:
            pass
        data = (dumps(message) + "\n").encode("utf-8")
    return data


def with_deep_fields_as_text(data):
    """The JSON text with every field of its top-level object that nests deeper than MAX_NESTING replaced by that
    field's own text as a string, as message_bytes sends it: a text nested too deep for the interpreter to read."""
    import re  # only such a text pays for it

    text = data.decode(_text_encoding(data), "surrogatepass") if isinstance(data, (bytes, bytearray)) else data
    parts = []
    done = 0
    depth = 0
    field_start = deepest = 0
    for token in re.finditer(r'"[^"\\]*(?:\\.[^"\\]*)*"|[][{}]', text):
        bracket = token.group()
        if bracket in "[{":
            depth += 1
            if depth == 2:
                field_start, deepest = token.start(), 2
            deepest = max(deepest, depth)
        elif bracket in "]}":
            if depth == 2 and deepest > MAX_NESTING + 2:
                parts += [text[done:field_start], dumps(text[field_start:token.end()])]
                done = token.end()
            depth -= 1
    parts.append(text[done:])
    return "".join(parts)


def send_all(sock, data):
    # The socket's timeout bounds each send, as it does the connect and every receive; sendall would count it
    # once for the whole message, so a long line to an app that is reading it was dropped on a busy machine.
    view = memoryview(data)
    while view:
        view = view[sock.send(view):]


def send_and_forget(message):
    # Never waits for the app: the acknowledgement is not read. The line is ready before the connection is made,
    # since the app counts its receive timeout from the connection.
    try:
        data = message_bytes(message)
        sock = connect(EVENT_TIMEOUT)
        try:
            send_all(sock, data)
        finally:
            sock.close()
    except Exception:
        pass


def exchange(message, timeout):
    """Sends the message and waits for the one reply line; the reply object, or None."""
    try:
        data = message_bytes(message)
        sock = connect(timeout)
        try:
            send_all(sock, data)
            data = b""
            while True:
                chunk = sock.recv(CHUNK)
                if not chunk:
                    break
                data += chunk
                if b"\n" in chunk:
                    break
        finally:
            sock.close()
        text = data.decode("utf-8").strip()
        if not text:
            return None
        reply = loads(text)
        return reply if isinstance(reply, dict) else None
    except Exception:
        return None


# ---- replies in each agent's format ----


def questions_of(hook):
    tool_input = hook.get("tool_input")
    questions = tool_input.get("questions") if isinstance(tool_input, dict) else None
    return questions if questions is not None else []


def answers_of(reply):
    answers = reply.get("answers")
    return answers if isinstance(answers, dict) else {}


def permission_output(hook_decision):
    return {"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": hook_decision}}


def translate(agent, reply, hook):
    """The agent's output for the server's reply, or None when the agent should ask in its own terminal."""
    decision = reply.get("permissionDecision")
    if not isinstance(decision, str):
        return None
    if agent == "hermes":
        choice = {"allow": "once", "always": "always", "deny": "deny"}.get(decision)
        return {"choice": choice} if choice else None
    if decision == "answer" and agent != "copilot":
        return permission_output(
            {"behavior": "allow", "updatedInput": {"questions": questions_of(hook), "answers": answers_of(reply)}}
        )
    if decision == "change_plan":
        refusal = {"behavior": "deny", "interrupt": True, "message": CHANGE_PLAN_MESSAGE}
        return refusal if agent == "copilot" else permission_output(refusal)
    if agent == "copilot":
        # Copilot's permissionRequest output; anything else falls through to its own prompt.
        if decision in ("allow", "always"):
            return {"behavior": "allow"}
        if decision == "deny":
            return {"behavior": "deny", "message": DENIED_MESSAGE}
        return None
    if agent == "muse":
        words = {"allow": "allow", "always": "allow", "deny": "deny"}
        return {"permissionDecision": words[decision]} if decision in words else None
    if decision == "deny":
        return permission_output({"behavior": "deny", "message": DENIED_MESSAGE})
    if decision not in ("allow", "always"):
        return None
    result = {"behavior": "allow"}
    if decision == "always" and agent != "codex":
        suggestions = hook.get("permission_suggestions")
        result["updatedPermissions"] = suggestions if suggestions is not None else []
    if hook.get("tool_name") == "ExitPlanMode":
        # An approved plan is ignored without its input; the plan card's mode replaces any suggestions.
        tool_input = hook.get("tool_input")
        result["updatedInput"] = tool_input if tool_input is not None else {}
        mode = reply.get("mode")
        if mode in ("auto", "default"):
            result["updatedPermissions"] = [{"type": "setMode", "mode": mode, "destination": "session"}]
    return permission_output(result)


# ---- modes ----


def parse_arguments(arguments):
    agent = None
    positional = []
    index = 0
    while index < len(arguments):
        if arguments[index] == "--agent" and index + 1 < len(arguments):
            agent = arguments[index + 1]
            index += 2
            continue
        positional.append(arguments[index])
        index += 1
    return agent, positional


def run_previous_status_line(raw):
    try:
        import signal  # only the status line needs these; importing them costs every other hook time
        import subprocess

        with open(PREVIOUS_STATUS_LINE, "rb") as f:
            previous = loads(f.read())
        command = previous.get("command") if isinstance(previous, dict) else None
        if not isinstance(command, str) or not command:
            return
        process = subprocess.Popen(
            ["/bin/sh", "-c", command],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            start_new_session=True,
        )
        try:
            output, _ = process.communicate(raw, timeout=STATUS_COMMAND_TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return
        if output:
            sys.stdout.buffer.write(output)
            sys.stdout.flush()
    except Exception:
        pass


def status_line_mode(raw, hook):
    send_and_forget(
        {"vimbel_kind": "statusline", "session_id": hook.get("session_id", ""), "rate_limits": hook.get("rate_limits", {})}
    )
    run_previous_status_line(raw)


def question_mode(hook):
    if hook.get("tool_name") != "AskUserQuestion":
        return
    hook["vimbel_kind"] = "ask_user_question"
    add_terminal_fields(hook)
    if not hook.get("cwd"):
        hook["cwd"] = workspace_folder(hook)
    add_session_names(hook)
    reply = exchange(hook, QUESTION_TIMEOUT)
    if reply is not None and reply.get("permissionDecision") == "answer":
        emit(
            dumps(
                {
                    "hookSpecificOutput": {
                        "hookEventName": "PreToolUse",
                        "permissionDecision": "allow",
                        "updatedInput": {"questions": questions_of(hook), "answers": answers_of(reply)},
                    }
                }
            )
        )


def event_mode(hook, arguments):
    agent, positional = parse_arguments(arguments)
    if agent is not None and "vimbel_agent" not in hook:
        hook["vimbel_agent"] = agent
    if not hook.get("vimbel_agent") and os.environ.get("CLAUDE_CODE_ENTRYPOINT") == "claude-desktop":
        hook["vimbel_agent"] = "claude-desktop"
    agent = agent or ""  # the output form follows the argument alone

    add_terminal_fields(hook)
    if not hook.get("cwd"):
        hook["cwd"] = hook.get("workdir") or workspace_folder(hook)
    add_session_names(hook)
    try:
        normalise_event_name(hook, positional[0] if positional else "")
    except Exception:
        pass
    try:
        normalise_tool_fields(hook)
    except Exception:
        pass

    event = hook.get("hook_event_name")
    if event == "PermissionRequest":
        reply = exchange(hook, PERMISSION_TIMEOUT)
        output = translate(agent, reply, hook) if reply is not None else None
        if output is not None:
            emit(dumps(output))
        elif agent == "copilot":
            emit(EMPTY_LINE)  # Copilot's own prompt
        return

    send_and_forget(hook)
    if agent == "antigravity" and event == "PreToolUse":
        emit(DECISION_ASK_LINE)  # an empty object would refuse the tool; "ask" keeps Antigravity's own prompt
    elif agent in ("gemini", "antigravity", "muse", "copilot"):
        emit(EMPTY_LINE)


def main(arguments):
    raw = sys.stdin.buffer.read()
    valid = False
    hook = None
    if raw.strip():
        try:
            try:
                hook = loads(raw)
            except RecursionError:
                hook = loads(with_deep_fields_as_text(raw))
            valid = True
        except ValueError:
            pass
    if "--statusline" in arguments:
        if valid and not isinstance(hook, dict):
            return
        status_line_mode(raw, hook if valid else {})
        return
    if not valid or not isinstance(hook, dict):
        return
    if "--ask" in arguments:
        question_mode(hook)
        return
    event_mode(hook, arguments)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except BaseException:
        pass
    # Copilot CLI takes a hook without JSON output as a refusal: whatever happened, it gets its own flow.
    if not EMITTED and "copilot" in sys.argv[1:] and "--statusline" not in sys.argv[1:]:
        try:
            emit(EMPTY_LINE)
        except BaseException:
            pass
    sys.exit(0)
