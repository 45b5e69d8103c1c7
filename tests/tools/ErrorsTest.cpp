// Every error message of the tools, each from one bad invocation, with its exit
// status: 2 for bad usage, 1 for an error while running.
#ifdef ORVANE_HAVE_PCAP
#include "tests/tools/PcapFiles.h"
#endif

#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

// What the test has to set up before the tool starts. Rows that need a file name one of these
// values and then refer to the same file name under {dir} in their arguments, so a file name used
// in Prepare and the name in a row must change together.
enum class Prep {
  // Nothing is created. Rows such as RecordsMissingFile count on their file being absent, while
  // usage rows such as VehicleReplayBadSpeed name {dir}/x.pcap without creating it, since they
  // expect the tool to complain about the option and exit with 2.
  kNone,
  kOccupyPort,        // a plain socket holds the port
  kTextFile,          // {dir}/text.txt holds a line of text
  kCaptureV3,         // {dir}/v3.orvcap: a capture header of format version 3
  kTruncatedCapture,  // {dir}/cut.orvcap: a header and 10 bytes of a record header
  kUnclosedCapture,   // {dir}/open.orvcap: a version-2 header and no end entry
  kUsbPcap,           // {dir}/usb.pcap: a pcap of link type USB
  kTruncatedPcap,     // {dir}/cut.pcap: a pcap that ends inside its packet
};

// One row of kCases and the parameter of one test run. Rows are initialised by position, so a
// field added or moved here shifts the meaning of each row; a new field belongs at the end, where
// the existing rows would leave it value-initialised.
struct ErrorCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores only, as GoogleTest demands of parameter names.
  const char *pszName;
  const char *pszTool;
  // Each element is filled in separately and handed over as one argument, so blanks and empty
  // strings inside an element are part of the case: " 5" tests a leading blank and "" an empty
  // value.
  std::vector<std::string> args;  // {dir}, {to} and {hostutil} are replaced
  // Only {port} is replaced here, and as eight hexadecimal digits, because the value lines use the
  // dword notation of registry files. Out-of-range ports are spelled out instead: dword:00010001
  // is 65536 + 1 = 65537, the number the expected message shows in decimal.
  const char *pszSettings;  // value lines, {port} replaced; nullptr: loopback and the free port
  Prep setup;
  // With 2 the test also demands the hint to try --help; with 1 it does not look for that hint.
  int iStatus;
  // Matched as a substring, so a row may give just the part that matters. "invalid duration '0'"
  // passes whatever follows it on the line, and "is not an OrvaneVC module: it has no export
  // Startup" leaves out the path before it. Text that is left out is not checked.
  const char *pszMessage;  // on standard error after "<tool>: "; {dir} and {port} replaced
};

// The build passes the tool paths in as macros. A path serves twice: it is the program to run, and
// its file name is the prefix expected in front of the message. The dump tool has no constant here
// because its macro may be undefined; its rows use the macro directly inside their own #ifdef.
const char *const kHost = ORVANE_HOST_PATH;
const char *const kVehicle = ORVANE_VEHICLE_PATH;
const char *const kRecords = ORVANE_RECORDS_PATH;

// Rows are independent, each becoming its own test, so their order carries no meaning beyond
// grouping by tool. Rows that need pcap support or the dump tool sit inside #ifdef blocks and
// disappear from the test list when the build lacks them. A row that needs a pcap file must stay
// inside the pcap block, since Prepare writes such files only there.
const ErrorCase kCases[] = {
    // orvane-host
    {"HostUnknownOption", kHost, {"--bogus"}, nullptr, Prep::kNone, 2, "unknown option '--bogus'"},
    {"HostUnexpectedArgument",
     kHost,
     {"extra"},
     nullptr,
     Prep::kNone,
     2,
     "unexpected argument 'extra'"},
    {"HostMissingValue", kHost, {"--out"}, nullptr, Prep::kNone, 2, "option '--out' needs a value"},
    {"HostBadSensor",
     kHost,
     {"--sensor", "one"},
     nullptr,
     Prep::kNone,
     2,
     "invalid sensor index 'one'"},
    {"HostSensorZero",
     kHost,
     {"-s", "0"},
     nullptr,
     Prep::kNone,
     2,
     "invalid sensor index '0' (1 to 2147483647, this host's own rule)"},
    {"HostSensorNegative",
     kHost,
     {"--sensor", "-1"},
     nullptr,
     Prep::kNone,
     2,
     "invalid sensor index '-1' (1 to 2147483647, this host's own rule)"},
    {"HostWriteSettingsBadAddress",
     kHost,
     {"--write-settings", "{dir}/w.reg", "--address", "10.0.0.010"},
     nullptr,
     Prep::kNone,
     2,
     "invalid address '10.0.0.010' (a dotted IPv4 address, as the module takes it)"},
    {"HostWriteSettingsBadPort",
     kHost,
     {"--write-settings", "{dir}/w.reg", "--port", "65536"},
     nullptr,
     Prep::kNone,
     2,
     "invalid port '65536' (1 to 65535)"},
    {"HostPortWithoutWriteSettings",
     kHost,
     {"--port", "3200"},
     nullptr,
     Prep::kNone,
     2,
     "--address and --port go with --write-settings"},
    {"HostWriteSettingsUnwritable",
     kHost,
     {"--write-settings", "{dir}/no/such/folder/w.reg"},
     nullptr,
     Prep::kNone,
     1,
     "cannot write settings file {dir}/no/such/folder/w.reg: No such file or directory"},
    {"HostSensorTwice",
     kHost,
     {"-s", "3", "-s", "3"},
     nullptr,
     Prep::kNone,
     2,
     "sensor index 3 given twice"},
    {"HostBadDuration",
     kHost,
     {"--duration", "0"},
     nullptr,
     Prep::kNone,
     2,
     "invalid duration '0'"},
    {"HostBadQueue", kHost, {"--queue", "0"}, nullptr, Prep::kNone, 2, "invalid queue size '0'"},
    {"HostModuleNotLoadable",
     kHost,
     {"--module", "{dir}/missing.so"},
     nullptr,
     Prep::kNone,
     1,
     "cannot load module {dir}/missing.so: {dir}/missing.so: cannot open shared object file: No "
     "such file"},
    {"HostNotTheModule",
     kHost,
     {"--module", "{hostutil}"},
     nullptr,
     Prep::kNone,
     1,
     "is not an OrvaneVC module: it has no export Startup"},
    {"HostCaptureUnwritable",
     kHost,
     {"--out", "{dir}/no/such/folder/c.orvcap"},
     nullptr,
     Prep::kNone,
     1,
     "cannot write capture file {dir}/no/such/folder/c.orvcap: No such file or directory"},
    {"HostCaptureFull",
     kHost,
     {"--out", "/dev/full"},
     nullptr,
     Prep::kNone,
     1,
     "cannot write capture file /dev/full: No space left on device"},
    {"HostPortInUse",
     kHost,
     {},
     nullptr,
     Prep::kOccupyPort,
     1,
     "UDP port {port} is already in use by another program; settings: Address \"127.0.0.1\", Port "
     "{port}"},
    {"HostEmptyAddress",
     kHost,
     {},
     "\"Address\"=\"\"\r\n\"Port\"=dword:{port}\r\n",
     Prep::kNone,
     1,
     "Startup of sensor 1 failed; settings: Address \"\", Port {port} from {dir}/settings.reg; "
     "likely cause: the Address setting is empty"},
    {"HostAddressNotIpv4",
     kHost,
     {},
     "\"Address\"=\"vehicle\"\r\n\"Port\"=dword:{port}\r\n",
     Prep::kNone,
     1,
     "likely cause: the Address setting \"vehicle\" is not a dotted IPv4 address"},
    {"HostPortZero",
     kHost,
     {},
     "\"Address\"=\"127.0.0.1\"\r\n\"Port\"=dword:00000000\r\n",
     Prep::kNone,
     1,
     "Startup of sensor 1 failed; settings: Address \"127.0.0.1\", Port 0 from {dir}/settings.reg; "
     "likely cause: the Port setting is 0"},
    {"HostPortOutOfRange",
     kHost,
     {},
     "\"Address\"=\"127.0.0.1\"\r\n\"Port\"=dword:00010000\r\n",
     Prep::kNone,
     1,
     "likely cause: the Port setting 65536 is above 65535, which the module refuses"},
    // Not cut to its low 16 bits (1): the module refuses it, and the host says so.
    {"HostPortAboveRangeNotCut",
     kHost,
     {},
     "\"Address\"=\"127.0.0.1\"\r\n\"Port\"=dword:00010001\r\n",
     Prep::kNone,
     1,
     "Startup of sensor 1 failed; settings: Address \"127.0.0.1\", Port 65537 (above 65535: "
     "refused) from {dir}/settings.reg; likely cause: the Port setting 65537 is above 65535, "
     "which the module refuses"},
    // The module refuses a leading 0, which other parsers read as octal.
    {"HostAddressLeadingZero",
     kHost,
     {},
     "\"Address\"=\"127.0.0.01\"\r\n\"Port\"=dword:{port}\r\n",
     Prep::kNone,
     1,
     "likely cause: the Address setting \"127.0.0.01\" is not a dotted IPv4 address"},
    {"HostFlagGivenAValue", kHost, {"--autostart=1"}, nullptr, Prep::kNone, 2, "option '--autostart' takes no value"},
    {"HostSignedSensor", kHost, {"-s", "+5"}, nullptr, Prep::kNone, 2, "invalid sensor index '+5'"},
    {"HostBlankBeforeQueue", kHost, {"-q", " 5"}, nullptr, Prep::kNone, 2, "invalid queue size ' 5'"},
    {"HostDurationBeyondItsRange", kHost, {"-d", "1e10"}, nullptr, Prep::kNone, 2, "invalid duration '1e10' (seconds, 0.001 to 1000000000)"},
    {"HostFileCountAlone",
     kHost,
     {"-o", "{dir}/c.orvcap", "--file-count", "3"},
     nullptr,
     Prep::kNone,
     2,
     "--file-count goes with --file-size or --file-seconds"},
    {"HostFileSizeWithoutOut",
     kHost,
     {"--file-size", "1"},
     nullptr,
     Prep::kNone,
     2,
     "--file-size and --file-seconds go with --out FILE"},
    {"HostRotatingStandardOutput",
     kHost,
     {"-o", "-", "-G", "1"},
     nullptr,
     Prep::kNone,
     2,
     "a capture on standard output is one stream: it does not rotate"},
    {"HostCaptureAndFeedOnStandardOutput",
     kHost,
     {"-o", "-", "--status-json", "-"},
     nullptr,
     Prep::kNone,
     2,
     "--out - and --status-json - both take standard output"},
    {"HostFileSizeBelowItsRange",
     kHost,
     {"-o", "{dir}/c.orvcap", "-C", "1k"},
     nullptr,
     Prep::kNone,
     2,
     "invalid file size '1k' (millions of bytes, or KiB, MiB, GiB with k, m, g; at least 4096 "
     "bytes)"},
    {"HostFileSizeUnknownUnit", kHost, {"-C", "2x"}, nullptr, Prep::kNone, 2, "invalid file size '2x'"},
    {"HostFileSizeTwoUnits", kHost, {"-C", "2kk"}, nullptr, Prep::kNone, 2, "invalid file size '2kk'"},
    {"HostFileSecondsBelowItsRange",
     kHost,
     {"-G", "0.05"},
     nullptr,
     Prep::kNone,
     2,
     "invalid file time '0.05' (seconds, 0.1 to 1000000000)"},
    {"HostFileCountZero",
     kHost,
     {"-W", "0"},
     nullptr,
     Prep::kNone,
     2,
     "invalid file count '0' (1 to 1000000 files)"},
    {"HostStatusFileUnwritable",
     kHost,
     {"--status-json", "{dir}/no/such/folder/s.json"},
     nullptr,
     Prep::kNone,
     1,
     "cannot write status file {dir}/no/such/folder/s.json: No such file or directory"},
    {"HostSettingsValueNotUsed",
     kHost,
     {"-o", "{dir}/c.orvcap"},
     "\"Address\"=\"127.0.0.1\"\r\n\"Port\"=\"3100\"\r\n",
     Prep::kNone,
     2,
     "settings: {dir}/settings.reg, key HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane: Port is "
     "text, not a dword; not running on the defaults (Address \"127.0.0.1\", Port 3100) unless "
     "told so with --defaults"},
    {"HostEmptyCapturePath", kHost, {"-o", ""}, nullptr, Prep::kNone, 2, "option '-o' has an empty value"},
    {"HostEmptyModulePath", kHost, {"--module="}, nullptr, Prep::kNone, 2, "option '--module' has an empty value"},
    // orvane-vehicle
    {"VehicleUnknownOption", kVehicle, {"-z"}, nullptr, Prep::kNone, 2, "unknown option '-z'"},
    {"VehicleBadDestination",
     kVehicle,
     {"--to", "127.0.0.1"},
     nullptr,
     Prep::kNone,
     2,
     "invalid destination '127.0.0.1' (HOST:PORT, port 1 to 65535)"},
    {"VehicleBadRate", kVehicle, {"--rate", "0"}, nullptr, Prep::kNone, 2, "invalid rate '0'"},
    {"VehicleRateAboveItsMaximum",
     kVehicle,
     {"--rate", "20000000"},
     nullptr,
     Prep::kNone,
     2,
     "invalid rate '20000000' (frames per second, 0.001 to 10000000)"},
    {"VehicleIpv6Destination",
     kVehicle,
     {"--to", "[::1]:9"},
     nullptr,
     Prep::kNone,
     2,
     "invalid destination '[::1]:9' (IPv4 only: the module listens on IPv4)"},
    {"VehicleBadCount", kVehicle, {"--count", "-5"}, nullptr, Prep::kNone, 2, "invalid count '-5'"},
    {"VehicleBadDuration",
     kVehicle,
     {"--duration", "soon"},
     nullptr,
     Prep::kNone,
     2,
     "invalid duration 'soon'"},
    {"VehicleBadMix", kVehicle, {"--mix", "0:0"}, nullptr, Prep::kNone, 2, "invalid mix '0:0'"},
    {"VehicleBadShare",
     kVehicle,
     {"--bad-checksum", "150%"},
     nullptr,
     Prep::kNone,
     2,
     "invalid share '150%' for --bad-checksum"},
    {"VehicleSharesAboveAll",
     kVehicle,
     {"--bad-length", "0.6", "--unknown-type", "60%"},
     nullptr,
     Prep::kNone,
     2,
     "the fault shares add up to more than all frames"},
    {"VehicleBadSilence",
     kVehicle,
     {"--silence", "5"},
     nullptr,
     Prep::kNone,
     2,
     "invalid silence '5'"},
    {"VehicleBadSource",
     kVehicle,
     {"--from", "vehicle"},
     nullptr,
     Prep::kNone,
     2,
     "invalid source address 'vehicle'"},
    {"VehicleSourceNotLocal",
     kVehicle,
     {"--from", "192.0.2.1", "--to", "{to}", "--count", "1"},
     nullptr,
     Prep::kNone,
     1,
     "cannot bind source address 192.0.2.1: Cannot assign requested address"},
    {"VehicleReplayOnlyOption",
     kVehicle,
     {"--fast"},
     nullptr,
     Prep::kNone,
     2,
     "--speed, --fast and --filter-port apply only to --replay"},
    {"VehicleFlagGivenAValue", kVehicle, {"--fast=1"}, nullptr, Prep::kNone, 2, "option '--fast' takes no value"},
    {"VehicleHelpGivenAValue", kVehicle, {"--help=1"}, nullptr, Prep::kNone, 2, "option '--help' takes no value"},
    {"VehicleControlBytesInAnOption", kVehicle, {"--fa\x1b[2J\x07st"}, nullptr, Prep::kNone, 2, "unknown option '--fa?[2J?st'"},
    {"VehicleBlankBeforeANegativeCount", kVehicle, {"-n", " -1"}, nullptr, Prep::kNone, 2, "invalid count ' -1'"},
    {"VehicleSignedCount", kVehicle, {"-n", "+5"}, nullptr, Prep::kNone, 2, "invalid count '+5'"},
    {"VehicleBlankInThePort", kVehicle, {"-t", "127.0.0.1: 5"}, nullptr, Prep::kNone, 2, "invalid destination '127.0.0.1: 5'"},
    {"VehicleHexadecimalRate", kVehicle, {"-r", "0x10"}, nullptr, Prep::kNone, 2, "invalid rate '0x10'"},
    {"VehicleRateTooSmallToWaitFor", kVehicle, {"-r", "1e-20", "-n", "5"}, nullptr, Prep::kNone, 2, "invalid rate '1e-20' (frames per second, 0.001 to 10000000)"},
    {"VehicleSilenceTooLongToWaitFor", kVehicle, {"--silence", "0:1e300"}, nullptr, Prep::kNone, 2, "invalid silence '0:1e300'"},
    {"VehicleEmptySource", kVehicle, {"-f", ""}, nullptr, Prep::kNone, 2, "option '-f' has an empty value"},
    {"VehicleEmptyDestination", kVehicle, {"--to", ""}, nullptr, Prep::kNone, 2, "option '--to' has an empty value"},
    {"VehicleBadEmptyShare", kVehicle, {"--empty", "2"}, nullptr, Prep::kNone, 2, "invalid share '2' for --empty"},
    {"VehicleBadShortShare", kVehicle, {"--short", "-1%"}, nullptr, Prep::kNone, 2, "invalid share '-1%' for --short"},
    {"VehicleSharesWithDatagramsAboveAll",
     kVehicle,
     {"--empty", "60%", "--short", "0.5"},
     nullptr,
     Prep::kNone,
     2,
     "the fault shares add up to more than all frames"},
    {"VehicleBadRestart",
     kVehicle,
     {"--restart-every", "0"},
     nullptr,
     Prep::kNone,
     2,
     "invalid time '0' for --restart-every (seconds, 0.001 to 1000000000)"},
    {"VehicleBurstWithoutCount",
     kVehicle,
     {"--foreign-burst", "5"},
     nullptr,
     Prep::kNone,
     2,
     "invalid burst '5' (AT:COUNT, AT seconds 0 to 1000000000, COUNT frames 1 to 1000000)"},
    {"VehicleBurstOfNothing", kVehicle, {"--foreign-burst", "1:0"}, nullptr, Prep::kNone, 2, "invalid burst '1:0'"},
    {"VehicleBadForeignSender",
     kVehicle,
     {"--foreign-from", "lo"},
     nullptr,
     Prep::kNone,
     2,
     "invalid address 'lo' for --foreign-from (a dotted IPv4 address)"},
    {"VehicleForeignSenderIsTheVehicle",
     kVehicle,
     {"--from", "127.0.0.2", "--foreign-burst", "0:5"},
     nullptr,
     Prep::kNone,
     2,
     "--foreign-from is the vehicle's own address (--from)"},
    {"VehicleForeignSenderNotLocal",
     kVehicle,
     {"--foreign-from", "192.0.2.1", "--foreign-burst", "0:1", "--to", "{to}", "--count", "1"},
     nullptr,
     Prep::kNone,
     1,
     "--foreign-from: cannot bind source address 192.0.2.1: Cannot assign requested address"},
    {"VehicleReplayWithBurst",
     kVehicle,
     {"--replay", "{dir}/x.orvcap", "--foreign-burst", "0:5"},
     nullptr,
     Prep::kNone,
     2,
     "--replay sends the file's datagrams: --rate, --mix, --silence, the faults and the bursts "
     "do not apply"},
    {"VehicleReplayCaptureOfAnUnknownVersion",
     kVehicle,
     {"--replay", "{dir}/v3.orvcap", "--to", "{to}"},
     nullptr,
     Prep::kCaptureV3,
     1,
     "{dir}/v3.orvcap: byte 8: capture format version 3 is not supported (this reader knows 1 "
     "and 2)"},
    {"VehicleReplayCaptureCutShort",
     kVehicle,
     {"--replay", "{dir}/cut.orvcap", "--to", "{to}", "--fast"},
     nullptr,
     Prep::kTruncatedCapture,
     1,
     "{dir}/cut.orvcap: record 1, byte 16: truncated: the file ends 10 bytes into the record "
     "header; the records before it were replayed"},
#ifdef ORVANE_HAVE_PCAP
    {"VehicleReplayWithRate",
     kVehicle,
     {"--replay", "{dir}/x.pcap", "--rate", "5"},
     nullptr,
     Prep::kNone,
     2,
     "--replay sends the file's datagrams"},
    {"VehicleReplayBadSpeed",
     kVehicle,
     {"--replay", "{dir}/x.pcap", "--speed", "0"},
     nullptr,
     Prep::kNone,
     2,
     "invalid speed '0'"},
    {"VehicleReplayBadPort",
     kVehicle,
     {"--replay", "{dir}/x.pcap", "--filter-port", "70000"},
     nullptr,
     Prep::kNone,
     2,
     "invalid port '70000' for --filter-port"},
    {"VehicleEmptyReplayPath", kVehicle, {"--replay", ""}, nullptr, Prep::kNone, 2, "option '--replay' has an empty value"},
    {"VehicleSpeedTooSmallToWaitFor", kVehicle, {"--replay", "{dir}/x.pcap", "--speed", "1e-300"}, nullptr, Prep::kNone, 2, "invalid speed '1e-300' (a factor, 0.001 to 1000000)"},
    {"VehicleReplayMissing",
     kVehicle,
     {"--replay", "{dir}/missing.pcap"},
     nullptr,
     Prep::kNone,
     1,
     "cannot read {dir}/missing.pcap: {dir}/missing.pcap: No such file or directory"},
    {"VehicleReplayNotPcap",
     kVehicle,
     {"--replay", "{dir}/text.txt"},
     nullptr,
     Prep::kTextFile,
     1,
     "cannot read {dir}/text.txt: unknown file format"},
    {"VehicleReplayLinkType",
     kVehicle,
     {"--replay", "{dir}/usb.pcap", "--to", "{to}"},
     nullptr,
     Prep::kUsbPcap,
     1,
     "{dir}/usb.pcap: link type USB_LINUX (189) is not supported"},
    {"VehicleReplayTruncated",
     kVehicle,
     {"--replay", "{dir}/cut.pcap", "--to", "{to}", "--fast"},
     nullptr,
     Prep::kTruncatedPcap,
     1,
     "cannot read {dir}/cut.pcap: truncated dump file"},
    {"VehicleReplayTruncatedSaysWhatWasSent",
     kVehicle,
     {"--replay", "{dir}/cut.pcap", "--to", "{to}", "--fast"},
     nullptr,
     Prep::kTruncatedPcap,
     1,
     "; 0 datagrams sent before it"},
#endif
    // orvane-records
    {"RecordsDirectory", kRecords, {"{dir}"}, nullptr, Prep::kNone, 1, "{dir}: is a directory"},
    {"RecordsUnknownOption",
     kRecords,
     {"--summary", "x"},
     nullptr,
     Prep::kNone,
     2,
     "unknown option '--summary'"},
    {"RecordsUnknownShortOptionAmongOthers", kRecords, {"-xj", "x"}, nullptr, Prep::kNone, 2, "unknown option '-x'"},
    {"RecordsFlagGivenAValue", kRecords, {"--json=1", "x"}, nullptr, Prep::kNone, 2, "option '--json' takes no value"},
    {"RecordsControlBytesInThePath", kRecords, {"{dir}/a\x1b[2J\x07.orvcap"}, nullptr, Prep::kNone, 1, "{dir}/a?[2J?.orvcap: cannot open: No such file or directory"},
    {"RecordsNoFile", kRecords, {}, nullptr, Prep::kNone, 2, "missing capture file"},
    {"RecordsTwoFiles", kRecords, {"a", "b"}, nullptr, Prep::kNone, 2, "unexpected argument 'b'"},
    {"RecordsJsonAndCheck",
     kRecords,
     {"--json", "--check", "x"},
     nullptr,
     Prep::kNone,
     2,
     "--json and --check exclude each other"},
    {"RecordsMissingFile",
     kRecords,
     {"{dir}/missing.orvcap"},
     nullptr,
     Prep::kNone,
     1,
     "{dir}/missing.orvcap: cannot open: No such file or directory"},
    {"RecordsNotACapture",
     kRecords,
     {"{dir}/text.txt"},
     nullptr,
     Prep::kTextFile,
     1,
     "{dir}/text.txt: byte 0: not a capture file (no \"ORVCAP01\" header)"},
    {"RecordsNewerFormat",
     kRecords,
     {"--check", "{dir}/v3.orvcap"},
     nullptr,
     Prep::kCaptureV3,
     1,
     "{dir}/v3.orvcap: byte 8: capture format version 3 is not supported (this reader knows 1 "
     "and 2)"},
    {"RecordsTruncated",
     kRecords,
     {"{dir}/cut.orvcap"},
     nullptr,
     Prep::kTruncatedCapture,
     1,
     "{dir}/cut.orvcap: record 1, byte 16: truncated: the file ends 10 bytes into the record "
     "header"},
    {"RecordsCheckNotClosed",
     kRecords,
     {"--check", "{dir}/open.orvcap"},
     nullptr,
     Prep::kUnclosedCapture,
     1,
     "{dir}/open.orvcap: not closed by its host (no end entry): records may be missing at its "
     "end"},
#ifdef ORVANE_DUMP_PATH
    // orvane-dump
    {"DumpUnexpectedArgument",
     ORVANE_DUMP_PATH,
     {"udp"},
     nullptr,
     Prep::kNone,
     2,
     "unexpected argument 'udp'"},
    {"DumpBadPort",
     ORVANE_DUMP_PATH,
     {"-p", "0"},
     nullptr,
     Prep::kNone,
     2,
     "--port takes 1 to 65535, not '0'"},
    {"DumpBadSender",
     ORVANE_DUMP_PATH,
     {"--sender", "127.0.0.1:0"},
     nullptr,
     Prep::kNone,
     2,
     "--sender takes an IPv4 address with an optional :PORT (1 to 65535), not '127.0.0.1:0'"},
    {"DumpSenderNotAnAddress",
     ORVANE_DUMP_PATH,
     {"-s", "localhost"},
     nullptr,
     Prep::kNone,
     2,
     "--sender takes an IPv4 address with an optional :PORT (1 to 65535), not 'localhost'"},
    {"DumpBadType",
     ORVANE_DUMP_PATH,
     {"--type", "4294967296"},
     nullptr,
     Prep::kNone,
     2,
     "--type takes a frame type, 0 to 4294967295, not '4294967296'"},
    {"DumpBadVerdict",
     ORVANE_DUMP_PATH,
     {"-v", "bad"},
     nullptr,
     Prep::kNone,
     2,
     "--verdict takes ok, refused, empty, short, checksum, type or length, not 'bad'"},
    {"DumpCountZero",
     ORVANE_DUMP_PATH,
     {"-c", "0"},
     nullptr,
     Prep::kNone,
     2,
     "--count takes a number of datagrams, 1 to 10^18, not '0'"},
    {"DumpBadDuration",
     ORVANE_DUMP_PATH,
     {"--duration", "0"},
     nullptr,
     Prep::kNone,
     2,
     "--duration takes seconds, 0.001 to 1000000000, not '0'"},
    {"DumpEmptyInterface",
     ORVANE_DUMP_PATH,
     {"--interface="},
     nullptr,
     Prep::kNone,
     2,
     "option '--interface' has an empty value"},
#endif
};

// Replaces each occurrence of strFrom, working on its own copy of the text. strFrom must not be
// empty: an empty string is found at every position, so the loop would never end.
std::string Replace(std::string strText, const std::string &strFrom, const std::string &strTo) {
  // The search resumes behind the inserted text, so a replacement that itself contains strFrom is
  // not expanded again. With "a{to}b{to}", "{to}" and "xy", the first match is at 1, the text
  // becomes "axyb{to}" and the search goes on from 3, finding the next match at 4.
  for (size_t i = 0; (i = strText.find(strFrom, i)) != std::string::npos; i += strTo.size()) {
    strText.replace(i, strFrom.size(), strTo);
  }
  return strText;
}

#ifdef ORVANE_HAVE_PCAP
// A pcap file of one 170-byte packet of this link type; cbCut bytes cut off its end.
void WritePcap(const std::string &strPath, int iLinkType, size_t cbCut) {
  // The packet's content is mere filler. The two rows that use this function expect failures over
  // the link type or the length of the file, so no valid frame is needed.
  WritePcapFile(strPath, iLinkType, {{Bytes(170, 0x45)}});
  // Shortening the finished file leaves its packet header promising more bytes than are there. A
  // cut of 50 leaves 120 of the 170 packet bytes, so the file ends inside the packet; a cut of 0
  // leaves it whole. cbCut must not exceed the file's size, as the unsigned subtraction would wrap
  // round to a huge length.
  std::filesystem::resize_file(strPath, std::filesystem::file_size(strPath) - cbCut);
}
#endif

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. Without it, a failing case would be shown as a dump of the struct's raw bytes instead
// of its name.
void PrintTo(const ErrorCase &c, std::ostream *pOut) { *pOut << c.pszName; }

// Joins the tools' fixture, which supplies the directory, the port and the means to run a tool,
// with the table row as parameter. Fill and Prepare turn the row's fixed text into what holds for
// this one run.
class ErrorsTest : public ToolsTest, public ::testing::WithParamInterface<ErrorCase> {
 protected:
  // Used for both the arguments and the expected message, so the two agree on the directory and
  // port of this run. The placeholders are replaced one after another over the whole text, so a
  // later step also sees what an earlier one put in. A placeholder not listed here stays in the
  // text as it stands.
  std::string Fill(const std::string &strText) const {
    std::string strFilled = Replace(strText, "{dir}", m_strDir);
    strFilled = Replace(strFilled, "{to}", To());
    strFilled = Replace(strFilled, "{hostutil}", HOSTUTIL_PATH);
    // Decimal, as the tools print the port in their messages. The settings take the same port in
    // hexadecimal, which is why the test does not pass them through this function: port 3100 is
    // "3100" here and "00000c1c" there.
    return Replace(strFilled, "{port}", std::to_string(m_wPort));
  }

  // Has to run before the tool does, since the tool opens these files by name. The files go into
  // the test's own directory, the one that {dir} stands for in the row.
  void Prepare(Prep setup) {
    // The length is given because the literal contains zero bytes; without it the string would end
    // at the first of them, after 9 bytes, and the file would no longer hold a full header.
    const std::string strHeader("ORVCAP01\x01\0\0\0\x10\0\0\0", 16);
    switch (setup) {
      case Prep::kNone:
      // The port needs no work here. The test body opens the socket itself, because it must keep
      // the descriptor until the tool has finished and then close it.
      case Prep::kOccupyPort:
        break;
      case Prep::kTextFile:
        // Readable but in no format the tools know. Both the capture reader and the pcap replay
        // are given this file, and each has its own wording for refusing it.
        WriteFile(Path("text.txt"), "not a capture\n");
        break;
      case Prep::kCaptureV3:
        // Differs from strHeader in the byte at offset 8, which is 3, and the expected message
        // names that place: "byte 8: capture format version 3".
        WriteFile(Path("v3.orvcap"), std::string("ORVCAP01\x03\0\0\0\x18\0\0\0", 16));
        break;
      case Prep::kTruncatedCapture:
        // The header fills bytes 0 to 15, so the record starts at byte 16 and the file ends after
        // 26 bytes. That gives the numbers in the expected message: "record 1, byte 16" and "10
        // bytes into the record header".
        WriteFile(Path("cut.orvcap"), strHeader + std::string(10, '\0'));
        break;
      case Prep::kUnclosedCapture:
        // The header is complete and nothing follows it, so --check can object only to the missing
        // end entry. The explicit 24 keeps the zero bytes, as above.
        WriteFile(Path("open.orvcap"),
                  std::string("ORVCAP01\x02\0\0\0\x18\0\0\0\x01\0\0\x7F\x1C\x0C\0\0", 24));
        break;
#ifdef ORVANE_HAVE_PCAP
      case Prep::kUsbPcap:
        // Nothing is cut off, so the link type is the one thing wrong with this file and the row
        // cannot pass because of a damaged one.
        WritePcap(Path("usb.pcap"), DLT_USB_LINUX, 0);
        break;
      case Prep::kTruncatedPcap:
        // Ethernet is used here so that the replay gets past the link type and fails on the
        // missing bytes.
        WritePcap(Path("cut.pcap"), DLT_EN10MB, 50);
        break;
#else
      // Without pcap support the two pcap values have no case of their own, and the rows that use
      // them are compiled out as well. This branch covers them so that the switch still handles
      // the whole enumeration.
      default:
        break;
#endif
    }
  }
};

// Sets up the row, runs the tool to its end, then checks four things: the exit status, the message
// with the tool's name in front, the --help hint for usage errors, and that standard error holds
// no control bytes.
TEST_P(ErrorsTest, ExitsWithItsStatusAndMessage) {
  const ErrorCase &c = GetParam();
  // Rows without settings of their own keep those of the fixture. The write has to come before the
  // run, because the host reads its settings when it starts.
  if (c.pszSettings != nullptr) {
    char szPort[16];
    // Eight digits with leading zeros, the full width of a dword value. The buffer has room for
    // them and the terminating zero.
    std::snprintf(szPort, sizeof szPort, "%08x", m_wPort);
    WriteSettings(Replace(c.pszSettings, "{port}", szPort));
  }
  Prepare(c.setup);
  // Stays -1 for the rows that leave the port free, and that value guards the bind and the close
  // below. SOCK_CLOEXEC keeps a started tool from inheriting the socket, so the port is held by
  // this process alone and really belongs to another program from the tool's point of view.
  const int iBlocker =
      c.setup == Prep::kOccupyPort ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
  if (iBlocker >= 0) {
    // Zeroed, so the address is INADDR_ANY: the socket takes the port on all local addresses,
    // including the loopback address the host is set to use.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_wPort);
    ASSERT_EQ(bind(iBlocker, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  }
  std::vector<std::string> args;
  for (const std::string &strArg : c.args) args.push_back(Fill(strArg));
  const Finished finished = Run(c.pszTool, args);
  // Closed before the checks, because an ASSERT that fails leaves the function at once and would
  // otherwise leave the descriptor open and the port taken for the tests that follow in this
  // process.
  if (iBlocker >= 0) close(iBlocker);

  // EXPECT rather than ASSERT, so a wrong status does not hide what the message checks have to
  // say.
  EXPECT_EQ(finished.iStatus, c.iStatus) << finished.strErr;
  // The message sits in a line of its own that names the tool.
  const std::string strTool = std::filesystem::path(c.pszTool).filename();
  const std::string strMessage = Fill(c.pszMessage);
  const size_t iAt = finished.strErr.find(strMessage);
  // This one must stop the test: the position is used below to find the start of the line, and
  // with npos the search would run from the end of the text and examine an unrelated line.
  ASSERT_NE(iAt, std::string::npos)
      << "expected: " << strMessage << "\nstandard error: " << finished.strErr;
  // Goes back from the match to just after the preceding newline, or to 0 when the message is on
  // the first line. The match may begin in mid-line, as with "; 0 datagrams sent before it", and
  // the tool's name is still looked for at the line's start.
  const size_t iLine = finished.strErr.rfind('\n', iAt) == std::string::npos
                           ? 0
                           : finished.strErr.rfind('\n', iAt) + 1;
  // The 2 is for the colon and the blank. For a tool called orvane-host that compares 11 + 2 = 13
  // characters with "orvane-host: ".
  EXPECT_EQ(finished.strErr.compare(iLine, strTool.size() + 2, strTool + ": "), 0)
      << finished.strErr;
  if (c.iStatus == 2) {
    EXPECT_NE(finished.strErr.find("Try '" + strTool + " --help'."), std::string::npos)
        << finished.strErr;
  }
  // Nothing from the arguments or the files reaches the terminal as a control byte.
  for (const char ch : finished.strErr) {
    // The cast matters where char is signed: bytes from 0x80 up, such as those of UTF-8 text,
    // would be negative and fail the comparison. DEL, 0x7F, lies above 0x20 and needs its own
    // test. The newline is the only control byte let through, so even a tab fails.
    EXPECT_TRUE(ch == '\n' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F))
        << "control byte " << static_cast<int>(ch) << " in: " << finished.strErr;
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ErrorsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrorCase> &param) {
                           return param.param.pszName;
                         });

// --help says how to use each tool, on standard output, with status 0.
TEST_F(ToolsTest, HelpDescribesEveryTool) {
  for (const char *pszTool : {kHost, kVehicle, kRecords}) {
    // The checks below are the same lines for each tool, so this adds the path of the tool at hand
    // to a failure's output.
    SCOPED_TRACE(pszTool);
    const Finished finished = Run(pszTool, {"--help"});
    EXPECT_EQ(finished.iStatus, 0);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a prefix: the result is 0 if the output begins with the usage line and npos
    // otherwise.
    EXPECT_EQ(finished.strOut.rfind(
                  "Usage: " + std::string(std::filesystem::path(pszTool).filename()), 0),
              0u)
        << finished.strOut;
    // Help that was asked for is no error, so nothing may appear here, unlike the usage errors
    // above, which are reported on standard error.
    EXPECT_EQ(finished.strErr, "");
  }
}

}  // namespace
}  // namespace toolstest
