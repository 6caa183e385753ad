# Nightjar fleet compliance: runs NightjarCheck.exe /fleet and passes its one
# line and exit code on: ARMED or "ARMED; warnings: ..." with exit 0,
# "NOT ARMED: ..." with exit 1. A check that is missing, does not start or
# does not answer within the wait limit is NOT ARMED, exit 1.
# Written for Constrained Language mode: cmdlets, operators and $env: only.

# ---- shared with Nightjar-CustomCompliance.ps1: find the check, run it, judge its answer
# Above the check's own deadline (40 s), below Configuration Manager's
# default script timeout (60 s).
$waitSeconds = 50
# Intune keeps 2,048 characters of output; the check prints at most 2,000.
$lineLimit = 2000
# A caller's 'Stop' must not turn reg.exe's discarded stderr into an error.
$ErrorActionPreference = 'Continue'
$line = $null
$code = 1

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
    $line = "NOT ARMED: program: $check is missing"
} else {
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
        $line = "NOT ARMED: program: $check did not start: $_"
    }
    if ($null -eq $line -and -not $process.HasExited) {
        Stop-Process -InputObject $process -Force -ErrorAction SilentlyContinue
        $line = "NOT ARMED: program: $check did not answer within $waitSeconds s"
    }
    if ($null -eq $line) {
        $code = $process.ExitCode
        $printed = Get-Content -LiteralPath $out.FullName -TotalCount 1 -ErrorAction SilentlyContinue
        if ($null -eq $printed) { $printed = '' }
        # Its line and its exit code must say the same, or neither is believed.
        if ($code -eq 0 -and ($printed -eq 'ARMED' -or $printed -like 'ARMED; warnings: *')) {
            $line = $printed
        } elseif ($code -eq 1 -and $printed -like 'NOT ARMED: *') {
            $line = $printed
        } else {
            $line = "NOT ARMED: program: $check exit code $code, printed: $printed"
            $code = 1
        }
    }
    if ($out) { Remove-Item -LiteralPath $out.FullName -Force -ErrorAction SilentlyContinue }
}
$line = $line -replace '\s+', ' '
if ($line.Length -gt $lineLimit) { $line = $line -replace "^(.{$lineLimit}).*$", '$1' }
# ---- end of the shared part

Write-Output $line
exit $code
