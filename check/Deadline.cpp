#include "Deadline.h"

#include "CheckNames.h"

CDeadline::CDeadline()
    : m_end(0)
{
}

void CDeadline::Start()
{
    m_end = GetTickCount64() + CheckNames::kRunTimeLimitMs;
}

DWORD CDeadline::Remaining() const
{
    return RemainingBefore(0);
}

DWORD CDeadline::RemainingBefore(DWORD before) const
{
    ULONGLONG now = GetTickCount64();
    ULONGLONG end = m_end > before ? m_end - before : 0;
    return now < end ? static_cast<DWORD>(end - now) : 0;
}

DWORD CDeadline::Seconds()
{
    return CheckNames::kRunTimeLimitMs / 1000;
}
