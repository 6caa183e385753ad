/* Stands in for Task Scheduler's in-process server (CLSID_TaskScheduler)
 * in the test prefix: Wine's own reads the stored definition but answers
 * E_NOTIMPL for its account, run level, triggers, settings, actions and last
 * result. This one reads the task where Windows keeps it and the recording
 * schtasks stores it (system32\Tasks\<name>, UTF-16 with a byte order mark)
 * and serves what it says, read-only, with Task Scheduler's documented
 * defaults for what it leaves out (on battery it neither starts nor keeps
 * running, a time limit of 72 hours:
 * https://learn.microsoft.com/windows/win32/taskschd/taskschedulerschema-settingstype-complextype,
 * https://learn.microsoft.com/windows/win32/taskschd/tasksettings-executiontimelimit):
 *   NIGHTJAR_TASKSCHD_FAIL         "<call>=<hresult>": that call fails, e.g.
 *                                  "Connect=0x80070005", "get_UserId=0x80004005"
 *   NIGHTJAR_TASKSCHD_STALL        "<call>=<milliseconds>": that call sleeps that
 *                                  long first, as a Task Scheduler that hangs
 *   NIGHTJAR_TASKSCHD_LAST_RUN     last run time (a DATE, e.g. 46370.5); none by default
 *   NIGHTJAR_TASKSCHD_LAST_RESULT  last result (hex); 0x41303 "not run yet" by default
 *   NIGHTJAR_TASKSCHD_RECORD       file that gets "live=<objects>" when unloaded
 * A stored definition without its byte order mark or <Task> element is
 * refused by GetTask with SCHED_E_MALFORMEDXML. */
#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <taskschd.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#define MALFORMED_XML ((HRESULT)0x8004131A)
#define TASK_HAS_NOT_RUN 0x00041303
#define MAX_ITEMS 8

typedef enum {
    KIND_FACTORY, KIND_SERVICE, KIND_FOLDER, KIND_TASK, KIND_DEFINITION, KIND_PRINCIPAL,
    KIND_TRIGGERS, KIND_TRIGGER, KIND_ACTIONS, KIND_ACTION, KIND_SETTINGS
} Kind;

typedef struct {
    const void *vtbl;
    LONG refs;
    Kind kind;
    LONG index; /* of a trigger or an action */
} Object;

/* What the stored definition says. */
static struct {
    WCHAR user[256];
    TASK_RUNLEVEL_TYPE runLevel;
    VARIANT_BOOL enabled;
    int triggerCount;
    TASK_TRIGGER_TYPE2 triggerTypes[MAX_ITEMS];
    VARIANT_BOOL triggerEnabled[MAX_ITEMS];
    WCHAR triggerStart[MAX_ITEMS][64];
    WCHAR triggerEnd[MAX_ITEMS][64];
    VARIANT_BOOL noStartOnBatteries;
    VARIANT_BOOL stopOnBatteries;
    VARIANT_BOOL onlyIfIdle;
    VARIANT_BOOL onlyIfNetwork;
    WCHAR timeLimit[64];
    int actionCount;
    TASK_ACTION_TYPE actionTypes[MAX_ITEMS];
    WCHAR commands[MAX_ITEMS][MAX_PATH];
} g_task;

static LONG g_live;

static IClassFactoryVtbl g_factoryVtbl;
static ITaskServiceVtbl g_serviceVtbl;
static ITaskFolderVtbl g_folderVtbl;
static IRegisteredTaskVtbl g_taskVtbl;
static ITaskDefinitionVtbl g_definitionVtbl;
static IPrincipalVtbl g_principalVtbl;
static ITriggerCollectionVtbl g_triggersVtbl;
static ITriggerVtbl g_triggerVtbl;
static IActionCollectionVtbl g_actionsVtbl;
static IExecActionVtbl g_actionVtbl;
static ITaskSettingsVtbl g_settingsVtbl;

/* Any call this server does not serve; the x64 convention lets one function
 * stand for every signature. */
static HRESULT STDMETHODCALLTYPE NotImplemented(void)
{
    return E_NOTIMPL;
}

/* The number a "<call>=<number>" variable gives this call, or none. */
static BOOL Setting(const char *variable, const char *call, int base, unsigned long *number)
{
    char text[128];
    DWORD length = GetEnvironmentVariableA(variable, text, sizeof(text));
    if (length == 0 || length >= sizeof(text))
        return FALSE;
    char *equals = strchr(text, '=');
    if (equals == NULL)
        return FALSE;
    *equals = '\0';
    *number = strtoul(equals + 1, NULL, base);
    return strcmp(text, call) == 0;
}

static HRESULT Failure(const char *call)
{
    unsigned long milliseconds = 0;
    if (Setting("NIGHTJAR_TASKSCHD_STALL", call, 10, &milliseconds))
        Sleep((DWORD)milliseconds);
    unsigned long hresult = 0;
    return Setting("NIGHTJAR_TASKSCHD_FAIL", call, 16, &hresult) ? (HRESULT)hresult : S_OK;
}

static Object *NewObject(const void *vtbl, Kind kind, LONG index)
{
    Object *object = (Object *)calloc(1, sizeof(Object));
    if (object == NULL)
        return NULL;
    object->vtbl = vtbl;
    object->refs = 1;
    object->kind = kind;
    object->index = index;
    InterlockedIncrement(&g_live);
    return object;
}

static HRESULT Hand(const void *vtbl, Kind kind, LONG index, void **out)
{
    *out = NewObject(vtbl, kind, index);
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

static const IID *InterfaceOf(Kind kind)
{
    switch (kind) {
    case KIND_FACTORY: return &IID_IClassFactory;
    case KIND_SERVICE: return &IID_ITaskService;
    case KIND_FOLDER: return &IID_ITaskFolder;
    case KIND_TASK: return &IID_IRegisteredTask;
    case KIND_DEFINITION: return &IID_ITaskDefinition;
    case KIND_PRINCIPAL: return &IID_IPrincipal;
    case KIND_TRIGGERS: return &IID_ITriggerCollection;
    case KIND_TRIGGER: return &IID_ITrigger;
    case KIND_ACTIONS: return &IID_IActionCollection;
    case KIND_ACTION: return &IID_IAction;
    case KIND_SETTINGS: return &IID_ITaskSettings;
    }
    return &IID_IUnknown;
}

static HRESULT STDMETHODCALLTYPE QueryInterface(void *self, REFIID iid, void **out)
{
    Object *object = (Object *)self;
    BOOL known = IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, InterfaceOf(object->kind))
                 || (object->kind != KIND_FACTORY && IsEqualIID(iid, &IID_IDispatch));
    if (object->kind == KIND_ACTION && IsEqualIID(iid, &IID_IExecAction))
        known = g_task.actionTypes[object->index] == TASK_ACTION_EXEC;
    if (!known) {
        *out = NULL;
        return E_NOINTERFACE;
    }
    InterlockedIncrement(&object->refs);
    *out = object;
    return S_OK;
}

static ULONG STDMETHODCALLTYPE AddRef(void *self)
{
    return (ULONG)InterlockedIncrement(&((Object *)self)->refs);
}

static ULONG STDMETHODCALLTYPE Release(void *self)
{
    LONG refs = InterlockedDecrement(&((Object *)self)->refs);
    if (refs == 0) {
        free(self);
        InterlockedDecrement(&g_live);
    }
    return (ULONG)refs;
}

/* --- reading the stored definition ------------------------------------- */

/* The text of the first <tag> between from and end, unescaped. */
static BOOL ElementText(const WCHAR *from, const WCHAR *end, const WCHAR *tag, WCHAR *text,
                        size_t size)
{
    WCHAR open[64], close[64];
    _snwprintf(open, 64, L"<%ls>", tag);
    _snwprintf(close, 64, L"</%ls>", tag);
    const WCHAR *start = wcsstr(from, open);
    if (start == NULL || (end != NULL && start >= end))
        return FALSE;
    start += wcslen(open);
    const WCHAR *stop = wcsstr(start, close);
    if (stop == NULL)
        return FALSE;
    size_t used = 0;
    static const WCHAR *const entities[][2] = {
        {L"&amp;", L"&"}, {L"&lt;", L"<"}, {L"&gt;", L">"}, {L"&quot;", L"\""}, {L"&apos;", L"'"}};
    while (start < stop && used + 1 < size) {
        size_t i = 0;
        while (i < 5 && wcsncmp(start, entities[i][0], wcslen(entities[i][0])) != 0)
            ++i;
        text[used++] = i < 5 ? entities[i][1][0] : *start;
        start += i < 5 ? wcslen(entities[i][0]) : 1;
    }
    text[used] = L'\0';
    return TRUE;
}

/* A true-or-false element between from and end; fallback when it is not there. */
static VARIANT_BOOL BooleanIn(const WCHAR *from, const WCHAR *end, const WCHAR *tag,
                              VARIANT_BOOL fallback)
{
    WCHAR value[16];
    if (!ElementText(from, end, tag, value, 16))
        return fallback;
    return wcscmp(value, L"true") == 0 ? VARIANT_TRUE : VARIANT_FALSE;
}

static VARIANT_BOOL EnabledIn(const WCHAR *from, const WCHAR *end)
{
    return BooleanIn(from, end, L"Enabled", VARIANT_TRUE);
}

static void ReadSettings(const WCHAR *xml)
{
    const WCHAR *settings = wcsstr(xml, L"<Settings>");
    const WCHAR *end = settings != NULL ? wcsstr(settings, L"</Settings>") : NULL;
    if (end == NULL)
        settings = NULL;
    g_task.enabled = settings != NULL ? EnabledIn(settings, end) : VARIANT_TRUE;
    g_task.noStartOnBatteries = settings != NULL
        ? BooleanIn(settings, end, L"DisallowStartIfOnBatteries", VARIANT_TRUE) : VARIANT_TRUE;
    g_task.stopOnBatteries = settings != NULL
        ? BooleanIn(settings, end, L"StopIfGoingOnBatteries", VARIANT_TRUE) : VARIANT_TRUE;
    g_task.onlyIfIdle = settings != NULL
        ? BooleanIn(settings, end, L"RunOnlyIfIdle", VARIANT_FALSE) : VARIANT_FALSE;
    g_task.onlyIfNetwork = settings != NULL
        ? BooleanIn(settings, end, L"RunOnlyIfNetworkAvailable", VARIANT_FALSE) : VARIANT_FALSE;
    if (settings == NULL || !ElementText(settings, end, L"ExecutionTimeLimit", g_task.timeLimit, 64))
        wcscpy(g_task.timeLimit, L"PT72H");
}

static void ReadTriggers(const WCHAR *xml)
{
    static const struct {
        const WCHAR *element;
        TASK_TRIGGER_TYPE2 type;
    } kinds[] = {{L"<BootTrigger", TASK_TRIGGER_BOOT},         {L"<LogonTrigger", TASK_TRIGGER_LOGON},
                 {L"<TimeTrigger", TASK_TRIGGER_TIME},         {L"<CalendarTrigger", TASK_TRIGGER_DAILY},
                 {L"<RegistrationTrigger", TASK_TRIGGER_REGISTRATION}, {L"<IdleTrigger", TASK_TRIGGER_IDLE},
                 {L"<EventTrigger", TASK_TRIGGER_EVENT}};
    const WCHAR *start = wcsstr(xml, L"<Triggers>");
    const WCHAR *end = start != NULL ? wcsstr(start, L"</Triggers>") : NULL;
    for (const WCHAR *at = start; at != NULL && end != NULL && at < end; ++at) {
        for (size_t k = 0; k < sizeof(kinds) / sizeof(kinds[0]); ++k) {
            size_t length = wcslen(kinds[k].element);
            if (wcsncmp(at, kinds[k].element, length) == 0
                && (at[length] == L'>' || at[length] == L' ') && g_task.triggerCount < MAX_ITEMS) {
                WCHAR closing[64];
                _snwprintf(closing, 64, L"</%ls>", kinds[k].element + 1);
                const WCHAR *close = wcsstr(at, closing);
                int i = g_task.triggerCount++;
                g_task.triggerTypes[i] = kinds[k].type;
                g_task.triggerEnabled[i] = EnabledIn(at, close);
                ElementText(at, close, L"StartBoundary", g_task.triggerStart[i], 64);
                ElementText(at, close, L"EndBoundary", g_task.triggerEnd[i], 64);
            }
        }
    }
}

static void ReadActions(const WCHAR *xml)
{
    const WCHAR *start = wcsstr(xml, L"<Actions");
    const WCHAR *end = start != NULL ? wcsstr(start, L"</Actions>") : NULL;
    for (const WCHAR *at = start; at != NULL && end != NULL && at < end; ++at) {
        if (g_task.actionCount == MAX_ITEMS)
            break;
        if (wcsncmp(at, L"<Exec>", 6) == 0) {
            g_task.actionTypes[g_task.actionCount] = TASK_ACTION_EXEC;
            ElementText(at, end, L"Command", g_task.commands[g_task.actionCount], MAX_PATH);
            ++g_task.actionCount;
        } else if (wcsncmp(at, L"<ShowMessage>", 13) == 0 || wcsncmp(at, L"<SendEmail>", 11) == 0
                   || wcsncmp(at, L"<ComHandler>", 12) == 0) {
            g_task.actionTypes[g_task.actionCount++] = TASK_ACTION_SHOW_MESSAGE;
        }
    }
}

static HRESULT LoadTask(const WCHAR *name)
{
    if (name[0] == L'\\')
        ++name;
    if (name[0] == L'\0' || wcspbrk(name, L"\\/:*?\"<>|") != NULL)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    WCHAR path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    _snwprintf(path + length, MAX_PATH - length, L"\\Tasks\\%ls", name);
    path[MAX_PATH - 1] = L'\0';
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD size = GetFileSize(file, NULL);
    BYTE *data = (BYTE *)calloc(size + sizeof(WCHAR), 1);
    DWORD got = 0;
    BOOL read = data != NULL && ReadFile(file, data, size, &got, NULL) && got == size;
    CloseHandle(file);
    HRESULT hr = MALFORMED_XML;
    if (read && size > 2 && data[0] == 0xFF && data[1] == 0xFE) {
        const WCHAR *xml = (const WCHAR *)(data + 2);
        if (wcsstr(xml, L"<Task") != NULL && wcsstr(xml, L"</Task>") != NULL) {
            ZeroMemory(&g_task, sizeof(g_task));
            ElementText(xml, NULL, L"UserId", g_task.user, 256);
            WCHAR level[32] = L"";
            ElementText(xml, NULL, L"RunLevel", level, 32);
            g_task.runLevel = wcscmp(level, L"HighestAvailable") == 0 ? TASK_RUNLEVEL_HIGHEST
                                                                      : TASK_RUNLEVEL_LUA;
            ReadSettings(xml);
            ReadTriggers(xml);
            ReadActions(xml);
            hr = S_OK;
        }
    }
    free(data);
    return hr;
}

/* --- the interfaces ---------------------------------------------------- */

static HRESULT STDMETHODCALLTYPE Service_Connect(ITaskService *self, VARIANT server, VARIANT user,
                                                 VARIANT domain, VARIANT password)
{
    (void)self, (void)server, (void)user, (void)domain, (void)password;
    return Failure("Connect");
}

static HRESULT STDMETHODCALLTYPE Service_GetFolder(ITaskService *self, BSTR path,
                                                   ITaskFolder **folder)
{
    (void)self;
    HRESULT hr = Failure("GetFolder");
    *folder = NULL;
    if (hr < 0)
        return hr;
    if (path == NULL || wcscmp(path, L"\\") != 0)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return Hand(&g_folderVtbl, KIND_FOLDER, 0, (void **)folder);
}

static HRESULT STDMETHODCALLTYPE Folder_GetTask(ITaskFolder *self, BSTR path, IRegisteredTask **task)
{
    (void)self;
    *task = NULL;
    HRESULT hr = Failure("GetTask");
    if (hr >= 0)
        hr = path != NULL ? LoadTask(path) : E_INVALIDARG;
    return hr < 0 ? hr : Hand(&g_taskVtbl, KIND_TASK, 0, (void **)task);
}

static HRESULT STDMETHODCALLTYPE Task_get_Definition(IRegisteredTask *self, ITaskDefinition **definition)
{
    (void)self;
    *definition = NULL;
    HRESULT hr = Failure("get_Definition");
    return hr < 0 ? hr : Hand(&g_definitionVtbl, KIND_DEFINITION, 0, (void **)definition);
}

static HRESULT STDMETHODCALLTYPE Task_get_Enabled(IRegisteredTask *self, VARIANT_BOOL *enabled)
{
    (void)self;
    *enabled = g_task.enabled;
    return Failure("get_Enabled");
}

static HRESULT STDMETHODCALLTYPE Task_get_LastRunTime(IRegisteredTask *self, DATE *date)
{
    (void)self;
    char text[64];
    DWORD length = GetEnvironmentVariableA("NIGHTJAR_TASKSCHD_LAST_RUN", text, sizeof(text));
    *date = length > 0 && length < sizeof(text) ? strtod(text, NULL) : 0;
    HRESULT hr = Failure("get_LastRunTime");
    return hr < 0 ? hr : *date == 0 ? TASK_HAS_NOT_RUN : S_OK;
}

static HRESULT STDMETHODCALLTYPE Task_get_LastTaskResult(IRegisteredTask *self, LONG *result)
{
    (void)self;
    char text[64];
    DWORD length = GetEnvironmentVariableA("NIGHTJAR_TASKSCHD_LAST_RESULT", text, sizeof(text));
    *result = length > 0 && length < sizeof(text) ? (LONG)strtoul(text, NULL, 16) : TASK_HAS_NOT_RUN;
    return Failure("get_LastTaskResult");
}

static HRESULT STDMETHODCALLTYPE Definition_get_Principal(ITaskDefinition *self, IPrincipal **principal)
{
    (void)self;
    *principal = NULL;
    HRESULT hr = Failure("get_Principal");
    return hr < 0 ? hr : Hand(&g_principalVtbl, KIND_PRINCIPAL, 0, (void **)principal);
}

static HRESULT STDMETHODCALLTYPE Definition_get_Triggers(ITaskDefinition *self, ITriggerCollection **triggers)
{
    (void)self;
    *triggers = NULL;
    HRESULT hr = Failure("get_Triggers");
    return hr < 0 ? hr : Hand(&g_triggersVtbl, KIND_TRIGGERS, 0, (void **)triggers);
}

static HRESULT STDMETHODCALLTYPE Definition_get_Settings(ITaskDefinition *self, ITaskSettings **settings)
{
    (void)self;
    *settings = NULL;
    HRESULT hr = Failure("get_Settings");
    return hr < 0 ? hr : Hand(&g_settingsVtbl, KIND_SETTINGS, 0, (void **)settings);
}

static HRESULT STDMETHODCALLTYPE Settings_get_DisallowStartIfOnBatteries(ITaskSettings *self,
                                                                         VARIANT_BOOL *value)
{
    (void)self;
    *value = g_task.noStartOnBatteries;
    return Failure("get_DisallowStartIfOnBatteries");
}

static HRESULT STDMETHODCALLTYPE Settings_get_StopIfGoingOnBatteries(ITaskSettings *self,
                                                                     VARIANT_BOOL *value)
{
    (void)self;
    *value = g_task.stopOnBatteries;
    return Failure("get_StopIfGoingOnBatteries");
}

static HRESULT STDMETHODCALLTYPE Settings_get_RunOnlyIfIdle(ITaskSettings *self, VARIANT_BOOL *value)
{
    (void)self;
    *value = g_task.onlyIfIdle;
    return Failure("get_RunOnlyIfIdle");
}

static HRESULT STDMETHODCALLTYPE Settings_get_RunOnlyIfNetworkAvailable(ITaskSettings *self,
                                                                        VARIANT_BOOL *value)
{
    (void)self;
    *value = g_task.onlyIfNetwork;
    return Failure("get_RunOnlyIfNetworkAvailable");
}

static HRESULT STDMETHODCALLTYPE Settings_get_ExecutionTimeLimit(ITaskSettings *self, BSTR *limit)
{
    (void)self;
    HRESULT hr = Failure("get_ExecutionTimeLimit");
    *limit = hr < 0 ? NULL : SysAllocString(g_task.timeLimit);
    return hr;
}

static HRESULT STDMETHODCALLTYPE Definition_get_Actions(ITaskDefinition *self, IActionCollection **actions)
{
    (void)self;
    *actions = NULL;
    HRESULT hr = Failure("get_Actions");
    return hr < 0 ? hr : Hand(&g_actionsVtbl, KIND_ACTIONS, 0, (void **)actions);
}

static HRESULT STDMETHODCALLTYPE Principal_get_UserId(IPrincipal *self, BSTR *user)
{
    (void)self;
    HRESULT hr = Failure("get_UserId");
    *user = hr < 0 || g_task.user[0] == L'\0' ? NULL : SysAllocString(g_task.user);
    return hr;
}

static HRESULT STDMETHODCALLTYPE Principal_get_RunLevel(IPrincipal *self, TASK_RUNLEVEL_TYPE *level)
{
    (void)self;
    *level = g_task.runLevel;
    return Failure("get_RunLevel");
}

static HRESULT STDMETHODCALLTYPE Triggers_get_Count(ITriggerCollection *self, LONG *count)
{
    (void)self;
    *count = g_task.triggerCount;
    return Failure("ITriggerCollection.get_Count");
}

static HRESULT STDMETHODCALLTYPE Triggers_get_Item(ITriggerCollection *self, LONG index, ITrigger **trigger)
{
    (void)self;
    *trigger = NULL;
    if (index < 1 || index > g_task.triggerCount)
        return E_INVALIDARG;
    return Hand(&g_triggerVtbl, KIND_TRIGGER, index - 1, (void **)trigger);
}

static HRESULT STDMETHODCALLTYPE Trigger_get_Type(ITrigger *self, TASK_TRIGGER_TYPE2 *type)
{
    *type = g_task.triggerTypes[((Object *)self)->index];
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE Trigger_get_Enabled(ITrigger *self, VARIANT_BOOL *enabled)
{
    *enabled = g_task.triggerEnabled[((Object *)self)->index];
    return S_OK;
}

/* An empty boundary, as Task Scheduler gives one that was never set. */
static HRESULT STDMETHODCALLTYPE Trigger_get_StartBoundary(ITrigger *self, BSTR *start)
{
    HRESULT hr = Failure("get_StartBoundary");
    *start = hr < 0 ? NULL : SysAllocString(g_task.triggerStart[((Object *)self)->index]);
    return hr;
}

static HRESULT STDMETHODCALLTYPE Trigger_get_EndBoundary(ITrigger *self, BSTR *end)
{
    HRESULT hr = Failure("get_EndBoundary");
    *end = hr < 0 ? NULL : SysAllocString(g_task.triggerEnd[((Object *)self)->index]);
    return hr;
}

static HRESULT STDMETHODCALLTYPE Actions_get_Count(IActionCollection *self, LONG *count)
{
    (void)self;
    *count = g_task.actionCount;
    return Failure("IActionCollection.get_Count");
}

static HRESULT STDMETHODCALLTYPE Actions_get_Item(IActionCollection *self, LONG index, IAction **action)
{
    (void)self;
    *action = NULL;
    if (index < 1 || index > g_task.actionCount)
        return E_INVALIDARG;
    return Hand(&g_actionVtbl, KIND_ACTION, index - 1, (void **)action);
}

static HRESULT STDMETHODCALLTYPE Action_get_Type(IExecAction *self, TASK_ACTION_TYPE *type)
{
    *type = g_task.actionTypes[((Object *)self)->index];
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE Action_get_Path(IExecAction *self, BSTR *path)
{
    HRESULT hr = Failure("get_Path");
    *path = hr < 0 ? NULL : SysAllocString(g_task.commands[((Object *)self)->index]);
    return hr;
}

static HRESULT STDMETHODCALLTYPE Factory_CreateInstance(IClassFactory *self, IUnknown *outer,
                                                        REFIID iid, void **out)
{
    (void)self;
    *out = NULL;
    if (outer != NULL)
        return CLASS_E_NOAGGREGATION;
    Object *service = NewObject(&g_serviceVtbl, KIND_SERVICE, 0);
    if (service == NULL)
        return E_OUTOFMEMORY;
    HRESULT hr = QueryInterface(service, iid, out);
    Release(service);
    return hr;
}

static HRESULT STDMETHODCALLTYPE Factory_LockServer(IClassFactory *self, BOOL lock)
{
    (void)self, (void)lock;
    return S_OK;
}

/* Every slot first answers E_NOTIMPL, then the served ones are set. */
#define FILL(vtbl)                                                                                 \
    do {                                                                                           \
        void (**slot)(void) = (void (**)(void))(void *)&(vtbl);                                    \
        for (size_t i = 0; i < sizeof(vtbl) / sizeof(*slot); ++i)                                  \
            slot[i] = (void (*)(void))NotImplemented;                                              \
        *(void **)&(vtbl).QueryInterface = (void *)QueryInterface;                                 \
        *(void **)&(vtbl).AddRef = (void *)AddRef;                                                 \
        *(void **)&(vtbl).Release = (void *)Release;                                               \
    } while (0)

static void FillTables(void)
{
    FILL(g_factoryVtbl);
    g_factoryVtbl.CreateInstance = Factory_CreateInstance;
    g_factoryVtbl.LockServer = Factory_LockServer;
    FILL(g_serviceVtbl);
    g_serviceVtbl.Connect = Service_Connect;
    g_serviceVtbl.GetFolder = Service_GetFolder;
    FILL(g_folderVtbl);
    g_folderVtbl.GetTask = Folder_GetTask;
    FILL(g_taskVtbl);
    g_taskVtbl.get_Definition = Task_get_Definition;
    g_taskVtbl.get_Enabled = Task_get_Enabled;
    g_taskVtbl.get_LastRunTime = Task_get_LastRunTime;
    g_taskVtbl.get_LastTaskResult = Task_get_LastTaskResult;
    FILL(g_definitionVtbl);
    g_definitionVtbl.get_Principal = Definition_get_Principal;
    g_definitionVtbl.get_Triggers = Definition_get_Triggers;
    g_definitionVtbl.get_Actions = Definition_get_Actions;
    g_definitionVtbl.get_Settings = Definition_get_Settings;
    FILL(g_settingsVtbl);
    g_settingsVtbl.get_DisallowStartIfOnBatteries = Settings_get_DisallowStartIfOnBatteries;
    g_settingsVtbl.get_StopIfGoingOnBatteries = Settings_get_StopIfGoingOnBatteries;
    g_settingsVtbl.get_RunOnlyIfIdle = Settings_get_RunOnlyIfIdle;
    g_settingsVtbl.get_RunOnlyIfNetworkAvailable = Settings_get_RunOnlyIfNetworkAvailable;
    g_settingsVtbl.get_ExecutionTimeLimit = Settings_get_ExecutionTimeLimit;
    FILL(g_principalVtbl);
    g_principalVtbl.get_UserId = Principal_get_UserId;
    g_principalVtbl.get_RunLevel = Principal_get_RunLevel;
    FILL(g_triggersVtbl);
    g_triggersVtbl.get_Count = Triggers_get_Count;
    g_triggersVtbl.get_Item = Triggers_get_Item;
    FILL(g_triggerVtbl);
    g_triggerVtbl.get_Type = Trigger_get_Type;
    g_triggerVtbl.get_Enabled = Trigger_get_Enabled;
    g_triggerVtbl.get_StartBoundary = Trigger_get_StartBoundary;
    g_triggerVtbl.get_EndBoundary = Trigger_get_EndBoundary;
    FILL(g_actionsVtbl);
    g_actionsVtbl.get_Count = Actions_get_Count;
    g_actionsVtbl.get_Item = Actions_get_Item;
    FILL(g_actionVtbl);
    g_actionVtbl.get_Type = Action_get_Type;
    g_actionVtbl.get_Path = Action_get_Path;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **out)
{
    *out = NULL;
    if (!IsEqualCLSID(clsid, &CLSID_TaskScheduler))
        return CLASS_E_CLASSNOTAVAILABLE;
    if (g_factoryVtbl.QueryInterface == NULL)
        FillTables();
    Object *factory = NewObject(&g_factoryVtbl, KIND_FACTORY, 0);
    if (factory == NULL)
        return E_OUTOFMEMORY;
    HRESULT hr = QueryInterface(factory, iid, out);
    Release(factory);
    return hr;
}

/* Loaded for the whole process, so what is left alive shows at exit. */
HRESULT WINAPI DllCanUnloadNow(void)
{
    return S_FALSE;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void *reserved)
{
    (void)instance, (void)reserved;
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("NIGHTJAR_TASKSCHD_RECORD", path, sizeof(path));
    if (reason == DLL_PROCESS_DETACH && length > 0 && length < sizeof(path)) {
        char line[32];
        int size = snprintf(line, sizeof(line), "live=%ld\r\n", g_live);
        HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written;
            WriteFile(file, line, (DWORD)size, &written, NULL);
            CloseHandle(file);
        }
    }
    return TRUE;
}
