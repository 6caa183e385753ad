# Nightjar targeting: prints "yes" on 64-bit x64 Windows for workstations with
# one of Nightjar's controllers, by its PCI vendor and device; "no" otherwise,
# also when WMI cannot be read. Always exits 0.
# Written for Constrained Language mode: cmdlets, operators and $env: only.

# The chips of Nightjar's eight controllers (wake/WakeChipTable.cpp); any
# other Marvell or Atheros device, a Wi-Fi card or a Killer controller, is
# not one of them.
$chips = @(
    'VEN_11AB&DEV_4355'  # Marvell Yukon 88E8040T
    'VEN_11AB&DEV_436C'  # Marvell Yukon 88E8072
    'VEN_1969&DEV_1062'  # Atheros AR8132
    'VEN_1969&DEV_1063'  # Atheros AR8131
    'VEN_1969&DEV_1073'  # Atheros AR8151
    'VEN_1969&DEV_1083'  # Atheros AR8151
    'VEN_1969&DEV_2060'  # Atheros AR8152
    'VEN_1969&DEV_2062'  # Atheros AR8152
)

# Windows itself is 64-bit x64: a 64-bit process sees AMD64 as its own
# architecture, a 32-bit one on 64-bit Windows sees it in PROCESSOR_ARCHITEW6432.
$windows = $env:PROCESSOR_ARCHITEW6432
if (-not $windows) { $windows = $env:PROCESSOR_ARCHITECTURE }

$answer = 'no'
try {
    $os = Get-CimInstance -ClassName Win32_OperatingSystem -ErrorAction Stop
    $processors = @(Get-CimInstance -ClassName Win32_Processor -ErrorAction Stop)
    $devices = @(Get-CimInstance -ClassName Win32_PnPEntity -Filter "PNPDeviceID LIKE 'PCI%'" -ErrorAction Stop)
    $found = $false
    foreach ($device in $devices) {
        foreach ($chip in $chips) {
            if ($device.PNPDeviceID -like "PCI\$chip&*") { $found = $true }
        }
    }
    $x64 = @($processors | Where-Object { $_.Architecture -eq 9 }).Count -gt 0
    if ($windows -eq 'AMD64' -and $os.ProductType -eq 1 -and $x64 -and $found) { $answer = 'yes' }
} catch {
    $answer = 'no'
}
Write-Output $answer
exit 0
