#include "ErrorText.h"

#include "CheckNames.h"

namespace CheckNames {
const OwnWords kOwnWords = {kResultWords, sizeof(kResultWords) / sizeof(kResultWords[0])};
} // namespace CheckNames

void DescribeWin32Error(DWORD error, WCHAR *text)
{
    DescribeWin32Error(error, CheckNames::kOwnWords, text);
}

void DescribeHresult(HRESULT hr, WCHAR *text)
{
    DescribeHresult(hr, CheckNames::kOwnWords, text);
}
