# Nightjar fleet compliance: runs NightjarCheck.exe /fleet and passes its one
# line and exit code on: ARMED or "ARMED; warnings: ..." with exit 0,
# "NOT ARMED: ..." with exit 1. A check that is missing, does not start or
# does not answer within the wait limit is NOT ARMED, exit 1.
# Written for Constrained Language mode: cmdlets, operators and $env: only.

# Above the check's own deadline (40 s), below Configuration Manager's
# default script timeout (60 s).
$waitSeconds = 50
# A caller's 'Stop' must not turn reg.exe's discarded stderr into an error.
$ErrorActionPreference = 'Continue'
# Intune keeps 2,048 characters of output; the check prints at most 2,000.
$lineLimit = 2000

function Finish($line, $code) {
    $line = $line -replace '\s+', ' '
    if ($line.Length -gt $lineLimit) { $line = $line -replace "^(.{$lineLimit}).*$", '$1' }
    Write-Output $line
    exit $code
}

# The folder the package remembered, in the 64-bit registry whichever
# PowerShell runs this; else the default folder.
$folder = Join-Path $env:ProgramW6432 'Nightjar'
try {
    $value = & "$env:SystemRoot\System32\reg.exe" query 'HKLM\SOFTWARE\Nightjar' /v InstallFolder /reg:64 2>$null
    foreach ($entry in @($value)) {
        if ($entry -match '^\s*InstallFolder\s+REG_\w+\s+(?<folder>.+?)\s*$') { $folder = $Matches.folder }
    }
} catch {
}
$check = Join-Path $folder 'NightjarCheck.exe'
if (-not (Test-Path -LiteralPath $check -PathType Leaf)) {
    Finish "NOT ARMED: program: $check is missing" 1
}

$out = $null
$process = $null
try {
    $out = New-TemporaryFile -ErrorAction Stop
    $process = Start-Process -FilePath $check -ArgumentList '/fleet' -NoNewWindow -PassThru `
        -RedirectStandardOutput $out.FullName -ErrorAction Stop
    # Read once now: the exit code is kept only while the process's handle is.
    $handle = $process.Handle
    Wait-Process -InputObject $process -Timeout $waitSeconds -ErrorAction SilentlyContinue
} catch {
    if ($out) { Remove-Item -LiteralPath $out.FullName -Force -ErrorAction SilentlyContinue }
    Finish "NOT ARMED: program: $check did not start: $_" 1
}
if (-not $process.HasExited) {
    Stop-Process -InputObject $process -Force -ErrorAction SilentlyContinue
    Remove-Item -LiteralPath $out.FullName -Force -ErrorAction SilentlyContinue
    Finish "NOT ARMED: program: $check did not answer within $waitSeconds s" 1
}
$code = $process.ExitCode
$line = Get-Content -LiteralPath $out.FullName -TotalCount 1 -ErrorAction SilentlyContinue
Remove-Item -LiteralPath $out.FullName -Force -ErrorAction SilentlyContinue
if ($null -eq $line) { $line = '' }

# Its line and its exit code must say the same, or neither is believed.
if ($code -eq 0 -and ($line -eq 'ARMED' -or $line -like 'ARMED; warnings: *')) { Finish $line 0 }
if ($code -eq 1 -and $line -like 'NOT ARMED: *') { Finish $line 1 }
Finish "NOT ARMED: program: $check exit code $code, printed: $line" 1
