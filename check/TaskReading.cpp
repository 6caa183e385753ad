#include "TaskReading.h"

#include "ErrorText.h"
#include "TaskCheck.h"

CTaskReading::CTaskReading()
    : m_installation(NULL),
      m_thread(NULL),
      m_startError(ERROR_SUCCESS),
      m_stuck(FALSE)
{
}

// A reading left stuck keeps its handle: its thread may still run.
CTaskReading::~CTaskReading()
{
    if (m_thread != NULL && !m_stuck)
        CloseHandle(m_thread);
}

void CTaskReading::Start(const CInstallation *installation)
{
    m_installation = installation;
    m_thread = CreateThread(NULL, 0, ThreadMain, this, 0, NULL);
    if (m_thread == NULL)
        m_startError = GetLastError();
}

DWORD WINAPI CTaskReading::ThreadMain(void *reading)
{
    static_cast<CTaskReading *>(reading)->Read();
    return 0;
}

void CTaskReading::Read()
{
    HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    if (hr < 0) {
        WCHAR text[ERROR_TEXT_LENGTH];
        DescribeHresult(hr, text);
        m_result.Add(L"task", CHECK_FAIL, L"CoInitializeEx: %ls", text);
        return;
    }
    // Its objects go before the apartment is left.
    {
        CTaskCheck task(m_installation);
        task.Check(&m_result);
    }
    CoUninitialize();
}

void CTaskReading::Finish(const CDeadline &deadline, int line, CReport *report)
{
    WCHAR text[ERROR_TEXT_LENGTH];
    if (m_thread == NULL) {
        DescribeWin32Error(m_startError, text);
        report->Set(line, CHECK_FAIL, L"CreateThread: %ls", text);
        return;
    }
    DWORD waited = WaitForSingleObject(m_thread, deadline.Remaining());
    if (waited == WAIT_FAILED) {
        m_stuck = TRUE;
        DescribeWin32Error(GetLastError(), text);
        report->Set(line, CHECK_FAIL, L"WaitForSingleObject: %ls", text);
        return;
    }
    if (waited != WAIT_OBJECT_0) {
        m_stuck = TRUE;
        report->Set(line, CHECK_FAIL, L"Task Scheduler did not answer within the check's %lu s",
                    CDeadline::Seconds());
        return;
    }
    CheckResult result = CHECK_FAIL;
    const WCHAR *detail = NULL;
    if (!m_result.GetLine(0, &result, &detail))
        report->Set(line, CHECK_FAIL, L"the task's reading gave no line");
    else
        report->Set(line, result, L"%ls", detail);
}
