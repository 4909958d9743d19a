#!/usr/bin/env python3
# LedgeFinch hook relay. A coding agent runs it (through the lf-hook wrapper) once per hook event: it reads the
# agent's hook JSON on standard input, tags and normalises it, sends it as one line to the app's socket and, for a
# permission request or a question, waits for the user's decision and prints it in the agent's own format.
# It keeps no state, uses only the standard library, prints nothing when anything goes wrong and always exits 0.

import json
import os
import socket
import sys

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

ASK_LINE = '{"permissionDecision":"ask"}'
EMPTY_LINE = "{}"
DECISION_ASK_LINE = '{"decision":"ask"}'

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

# The application that hosts the agent, reported as "bundle_id": the Linux application id of the terminal or editor.
# First the variables that hosts set in their sessions, in this order (None: any non-empty value); then, when none
# is set, the names of the ancestor processes as /proc/<pid>/comm gives them (cut to 15 characters by the kernel).
HOST_ENVIRONMENT = (
    ("TERM_PROGRAM", "vscode", "code"),  # VS Code; Cursor says vscode too and is told apart by its process
    ("WEZTERM_EXECUTABLE", None, "org.wezfurlong.wezterm"),
    ("KITTY_WINDOW_ID", None, "kitty"),
    ("ALACRITTY_WINDOW_ID", None, "Alacritty"),
    ("GHOSTTY_RESOURCES_DIR", None, "com.mitchellh.ghostty"),
    ("KONSOLE_VERSION", None, "org.kde.konsole"),
    ("TILIX_ID", None, "com.gexperts.Tilix"),
    ("TERMINATOR_UUID", None, "terminator"),
    ("GNOME_TERMINAL_SERVICE", None, "org.gnome.Terminal"),
    ("TERM", "foot", "foot"),
    ("TERM", "foot-direct", "foot"),
    ("XTERM_VERSION", None, "xterm"),
)
HOST_PROCESSES = {
    "gnome-terminal-": "org.gnome.Terminal",  # gnome-terminal-server
    "konsole": "org.kde.konsole",
    "kitty": "kitty",
    "alacritty": "Alacritty",
    "xterm": "xterm",
    "tilix": "com.gexperts.Tilix",
    "terminator": "terminator",
    "foot": "foot",
    "wezterm-gui": "org.wezfurlong.wezterm",
    "ghostty": "com.mitchellh.ghostty",
    "code": "code",
    "cursor": "cursor",
}
EDITOR_PROCESSES = {"cursor": "cursor"}
MAX_ANCESTORS = 32


def dumps(value):
    # One line: newlines inside strings and every non-ASCII character are escaped.
    return json.dumps(value, ensure_ascii=True)


def emit(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


# ---- host application ----


def parent_pid(pid):
    with open("/proc/%d/status" % pid, "r", encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("PPid:"):
                return int(line.split()[1])
    return 0


def ancestor_app_id(table):
    pid = os.getppid()
    for _ in range(MAX_ANCESTORS):
        if pid <= 1:
            break
        try:
            with open("/proc/%d/comm" % pid, "r", encoding="utf-8", errors="replace") as f:
                name = f.read().strip()
            if name in table:
                return table[name]
            pid = parent_pid(pid)
        except (OSError, ValueError, IndexError):
            break
    return ""


def host_app_id():
    try:
        for variable, value, app_id in HOST_ENVIRONMENT:
            current = os.environ.get(variable, "")
            if current and (value is None or current == value):
                if variable == "TERM_PROGRAM":
                    return ancestor_app_id(EDITOR_PROCESSES) or app_id
                return app_id
        return ancestor_app_id(HOST_PROCESSES)
    except Exception:
        return ""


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
        hook["bundle_id"] = host_app_id()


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
                    entry = json.loads(line)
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
                    entry = json.loads(line)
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
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    try:
        sock.connect(SOCKET_PATH)
    except BaseException:
        sock.close()
        raise
    return sock


def message_bytes(message):
    return (dumps(message) + "\n").encode("utf-8")


def send_and_forget(message):
    # Never waits for the app: the acknowledgement is not read.
    try:
        sock = connect(EVENT_TIMEOUT)
        try:
            sock.sendall(message_bytes(message))
        finally:
            sock.close()
    except Exception:
        pass


def exchange(message, timeout):
    """Sends the message and waits for the one reply line; the reply object, or None."""
    try:
        sock = connect(timeout)
        try:
            sock.sendall(message_bytes(message))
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
        reply = json.loads(text)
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
    if decision == "answer":
        return permission_output(
            {"behavior": "allow", "updatedInput": {"questions": questions_of(hook), "answers": answers_of(reply)}}
        )
    if decision == "change_plan":
        return permission_output(
            {
                "behavior": "deny",
                "interrupt": True,
                "message": "The user wants to change the plan and will type the changes in the terminal.",
            }
        )
    if agent in ("copilot", "muse"):
        words = {"allow": "allow", "always": "allow", "deny": "deny"}
        return {"permissionDecision": words[decision]} if decision in words else None
    if decision == "deny":
        return permission_output({"behavior": "deny", "message": "Denied from Yarvo"})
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
            previous = json.load(f)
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
            emit(ASK_LINE)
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
            hook = json.loads(raw)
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
    sys.exit(0)
