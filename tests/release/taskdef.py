"""Checks of a task definition against what Task Scheduler's published schema
allows and what Nightjar's task must say. The schema itself is not in the
tree; these are the parts of it that matter here, written out.

    problems(data, command, utf16=True) -> list of what is wrong
        data: the file's bytes; command: the Windows path the task must run.
"""
import re
from xml.etree import ElementTree

NS = "http://schemas.microsoft.com/windows/2004/02/mit/task"
T = {"t": NS}
SYSTEM_SID = "S-1-5-18"
# Short enough that wake is armed soon after a start, long enough for the
# network stack to come up.
MAX_BOOT_DELAY_SECONDS = 5 * 60
DURATION = re.compile(r"P(?!$)(?:(\d+)Y)?(?:(\d+)M)?(?:(\d+)D)?(?:T(?=\d)(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?)?")
DECLARATION = re.compile(r'<\?xml version="1\.0" encoding="([^"]+)"\?>')

# Children each element may have. Lists are the schema's sequences, in
# order; sets are its xs:all groups.
CHILDREN = {
    "Task": {"RegistrationInfo", "Triggers", "Settings", "Data", "Principals", "Actions"},
    "RegistrationInfo": {"URI", "SecurityDescriptor", "Source", "Date", "Author", "Version", "Description",
                         "Documentation"},
    "Triggers": {"BootTrigger"},
    "BootTrigger": ["Enabled", "StartBoundary", "EndBoundary", "Repetition", "ExecutionTimeLimit", "Delay"],
    "Principals": {"Principal"},
    "Principal": {"UserId", "LogonType", "GroupId", "DisplayName", "RunLevel", "ProcessTokenSidType",
                  "RequiredPrivileges"},
    "Settings": {"AllowStartOnDemand", "RestartOnFailure", "MultipleInstancesPolicy", "DisallowStartIfOnBatteries",
                 "StopIfGoingOnBatteries", "AllowHardTerminate", "StartWhenAvailable", "NetworkProfileName",
                 "RunOnlyIfNetworkAvailable", "WakeToRun", "Enabled", "Hidden", "DeleteExpiredTaskAfter",
                 "IdleSettings", "NetworkSettings", "ExecutionTimeLimit", "Priority", "RunOnlyIfIdle",
                 "UseUnifiedSchedulingEngine", "DisallowStartOnRemoteAppSession", "MaintenanceSettings", "Volatile"},
    "IdleSettings": {"Duration", "WaitTimeout", "StopOnIdleEnd", "RestartOnIdle"},
    "Actions": {"Exec"},
    "Exec": ["Command", "Arguments", "WorkingDirectory"],
}
BOOLEANS = {"Enabled", "AllowStartOnDemand", "DisallowStartIfOnBatteries", "StopIfGoingOnBatteries",
            "AllowHardTerminate", "StartWhenAvailable", "RunOnlyIfNetworkAvailable", "WakeToRun", "Hidden",
            "RunOnlyIfIdle", "StopOnIdleEnd", "RestartOnIdle"}
ENUMS = {"MultipleInstancesPolicy": {"Parallel", "Queue", "IgnoreNew", "StopExisting"},
         "RunLevel": {"LeastPrivilege", "HighestAvailable"},
         "LogonType": {"S4U", "Password", "InteractiveToken", "InteractiveTokenOrPassword", "ServiceAccount",
                       "None", "Group"}}


def seconds(duration):
    """An xs:duration in seconds (months as 30 days), or None if it is not one."""
    match = DURATION.fullmatch(duration or "")
    if not match:
        return None
    years, months, days, hours, minutes, secs = (float(part or 0) for part in match.groups())
    return (((years * 365 + months * 30 + days) * 24 + hours) * 60 + minutes) * 60 + secs


def local(tag):
    return tag.split("}", 1)[1] if tag.startswith("{" + NS + "}") else None


def structure(element, path):
    name = local(element.tag)
    if name is None:
        yield f"{path}: element {element.tag} is outside the task namespace"
        return
    allowed = CHILDREN.get(name)
    children = [local(child.tag) or child.tag for child in element]
    if allowed is None:
        if children:
            yield f"{path}: {name} holds elements {children}"
    else:
        unknown = [child for child in children if child not in allowed]
        if unknown:
            yield f"{path}: {unknown} not allowed in {name}"
        if isinstance(allowed, list):
            ranks = [allowed.index(child) for child in children if child in allowed]
            if ranks != sorted(ranks) or len(set(ranks)) != len(ranks):
                yield f"{path}: {name}'s children {children} are not in the order {allowed}"
        elif name not in ("Triggers", "Principals", "Actions") and len(set(children)) != len(children):
            yield f"{path}: {name} repeats a child: {children}"
    text = (element.text or "").strip()
    if name in BOOLEANS and text not in ("true", "false", "1", "0"):
        yield f"{path}: {name} is {text!r}, not a boolean"
    if name in ENUMS and text not in ENUMS[name]:
        yield f"{path}: {name} is {text!r}, not one of {sorted(ENUMS[name])}"
    if name in ("Delay", "ExecutionTimeLimit") and seconds(text) is None:
        yield f"{path}: {name} {text!r} is not a duration"
    for child in element:
        yield from structure(child, f"{path}/{local(child.tag) or child.tag}")


def problems(data, command, utf16=True):
    found = []
    if data.startswith(b"\xff\xfe"):
        text, encoding = data[2:].decode("utf-16-le", "replace"), "UTF-16"
    elif utf16:
        return ["not UTF-16 with a byte order mark, as Task Scheduler takes it"]
    else:
        text, encoding = data.decode("utf-8", "replace"), "UTF-8"
    declared = DECLARATION.match(text)
    if not declared or declared.group(1).upper() != encoding:
        found.append(f"the declaration {text.splitlines()[0]!r} does not say {encoding}, which the bytes are")
    try:
        task = ElementTree.fromstring(text.encode("utf-8") if not declared else
                                      text[declared.end():].encode("utf-8"))
    except ElementTree.ParseError as error:
        return found + [f"not well-formed: {error}"]
    if task.tag != "{%s}Task" % NS:
        return found + [f"the root is {task.tag}, not Task in {NS}"]
    if task.get("version") not in ("1.2", "1.3", "1.4", "1.5", "1.6"):
        found.append(f"Task version {task.get('version')!r}: the settings used need 1.2 or later")
    found += list(structure(task, "Task"))

    def text_of(path):
        element = task.find(path, T)
        return None if element is None else (element.text or "").strip()

    principal = task.find("t:Principals/t:Principal", T)
    actions = task.find("t:Actions", T)
    delay = seconds(text_of("t:Triggers/t:BootTrigger/t:Delay"))
    limit = seconds(text_of("t:Settings/t:ExecutionTimeLimit"))
    execs = task.findall("t:Actions/t:Exec", T)
    run = (text_of("t:Actions/t:Exec/t:Command") or "").strip('"')
    expectations = [
        ("the only trigger is an enabled boot trigger",
         [local(t.tag) for t in task.findall("t:Triggers/*", T)] == ["BootTrigger"]
         and text_of("t:Triggers/t:BootTrigger/t:Enabled") in (None, "true", "1")),
        (f"the boot trigger waits a little (0 < Delay <= {MAX_BOOT_DELAY_SECONDS} s)",
         delay is not None and 0 < delay <= MAX_BOOT_DELAY_SECONDS),
        ("the principal is SYSTEM", text_of("t:Principals/t:Principal/t:UserId") == SYSTEM_SID),
        ("the run level is the highest", text_of("t:Principals/t:Principal/t:RunLevel") == "HighestAvailable"),
        ("the actions run as that principal",
         principal is not None and actions is not None and actions.get("Context") == principal.get("id")),
        ("a new instance is ignored while one runs", text_of("t:Settings/t:MultipleInstancesPolicy") == "IgnoreNew"),
        ("an execution time limit ends a hung run", limit is not None and limit > 0),
        ("the task may be ended when it hangs", text_of("t:Settings/t:AllowHardTerminate") in (None, "true", "1")),
        ("it starts on battery", text_of("t:Settings/t:DisallowStartIfOnBatteries") in ("false", "0")),
        ("it keeps running on battery", text_of("t:Settings/t:StopIfGoingOnBatteries") in ("false", "0")),
        ("the task is enabled", text_of("t:Settings/t:Enabled") in (None, "true", "1")),
        ("the priority is 0 to 10", (text_of("t:Settings/t:Priority") or "7").isdigit()
         and 0 <= int(text_of("t:Settings/t:Priority") or 7) <= 10),
        (f"its one action runs {command} with no arguments",
         len(execs) == 1 and run.lower() == command.lower() and text_of("t:Actions/t:Exec/t:Arguments") is None),
    ]
    found += [f"not so that {what}" for what, holds in expectations if not holds]
    if run.lower() != command.lower():
        found.append(f"the command is {run!r}")
    return found
