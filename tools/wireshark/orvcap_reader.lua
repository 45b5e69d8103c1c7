-- Wireshark file reader for the capture files of orvane-host (.orvcap), so that
-- Wireshark and tshark open a capture as it is, without converting it. Each entry
-- of the file is a packet: a record, a line of the host's log, the link's
-- statistics, the end. The protocol "orvcap" decodes them; the frames inside a
-- record go to the frame dissector of orvane.lua when that is loaded too.
--
-- The file: an 8-byte magic "ORVCAP01", uint32 format version (1 or 2), uint32
-- header size, then in version 2 typed entries (uint32 type, uint32 length, the
-- body), in version 1 bare records (a 16-byte record header and the record).
-- Little-endian throughout. Every packet holds an entry as version 2 frames it:
-- the reader puts the 8-byte entry header in front of a version-1 record, so one
-- dissector reads both and a capture saved as pcapng still decodes.
--
-- A file that ends inside an entry gives that entry as its last packet, cut
-- where the file ends (fewer bytes captured than its length says).
--
-- Load it beside orvane.lua from Wireshark's personal plugin folder
-- (~/.local/lib/wireshark/plugins/), or for one run with:
--   tshark -X lua_script:orvane.lua -X lua_script:orvcap_reader.lua -r demo.orvcap

local MAGIC = "ORVCAP01"
-- The packets' encapsulation: one of the sixteen kept for users, so that no
-- dissector of Wireshark's own claims them.
local ENCAP = wtap_encaps.USER15
-- The most bytes of one entry a packet holds; a longer entry is cut there.
local MAX_CAPTURED = 262144
local LONGEST_HEADER = 65536  -- a longer file header is taken for a damaged file
local END_OF_YEAR_9999 = 253402300800

local ENTRY_RECORD, ENTRY_LOG, ENTRY_STATISTICS, ENTRY_END = 1, 2, 3, 4
local ENTRY_NAMES = {
  [ENTRY_RECORD] = "record",
  [ENTRY_LOG] = "log line",
  [ENTRY_STATISTICS] = "statistics",
  [ENTRY_END] = "end",
}

-- Little-endian reads of a Lua string, i counted from 1.
local function le32(s, i)
  local a, b, c, d = s:byte(i, i + 3)
  return a + b * 256 + c * 65536 + d * 16777216
end

-- Signed; exact for the times a capture holds (below 2^53).
local function le64s(s, i)
  local hi = le32(s, i + 4)
  if hi >= 2147483648 then hi = hi - 4294967296 end
  return hi * 4294967296 + le32(s, i)
end

local function put32(v)
  return string.char(v % 256, math.floor(v / 256) % 256, math.floor(v / 65536) % 256,
                     math.floor(v / 16777216) % 256)
end

----------------------------------------------------------------------------
-- The reader
----------------------------------------------------------------------------

local reader = FileHandler.new("OrvaneVC capture", "orvcap",
                               "Capture file of orvane-host (records, log lines, link statistics)",
                               "rm")
reader.extensions = "orvcap"

-- Reads n bytes and keeps the first `keep` of them; returns what it kept and how
-- many bytes the file had, fewer than n where it ends first.
local function read_body(file, n, keep)
  local kept = {}
  local present = 0
  while present < n do
    local want = math.min(n - present, 65536)
    local piece = file:read(want)
    if piece == nil or #piece == 0 then break end
    if present < keep then kept[#kept + 1] = piece:sub(1, keep - present) end
    present = present + #piece
    if #piece < want then break end
  end
  return table.concat(kept), present
end

-- The entry that starts where the file stands, or nil at the end of the file:
-- { offset, data (the packet's bytes), length (the entry's, with its header),
--   last (nothing is read after it: the end entry, or the file ends inside it) }.
local function read_entry(file, state)
  local offset = file:seek("cur")
  local size = state.version == 1 and 16 or 8
  local header = file:read(size)
  if header == nil or #header == 0 then return nil end
  local prefix = ""
  if state.version == 1 then
    -- A bare record: the entry header that version 2 would give it.
    local n = #header == 16 and le32(header, 13) or 0
    prefix = put32(ENTRY_RECORD) .. put32(math.min(16 + n, 4294967295))
  end
  local entry = { offset = offset }
  if #header < size then
    entry.data = prefix .. header
    entry.length = #prefix + size
    entry.last = true
    return entry
  end
  local n = state.version == 1 and le32(header, 13) or le32(header, 5)
  local kept = MAX_CAPTURED - #prefix - size
  local body, present = read_body(file, n, kept)
  entry.data = prefix .. header .. body
  entry.length = math.min(#prefix + size + n, 4294967295)
  entry.last = present < n or (state.version == 2 and le32(header, 1) == ENTRY_END)
  return entry
end

-- The time an entry holds (seconds, nanoseconds UTC), or nil when it holds none
-- or one no date shows.
local function entry_time(data)
  if #data < 8 then return nil end
  local kind = le32(data, 1)
  local at
  if kind == ENTRY_RECORD then
    at = 8 + 16 + 20 + 1  -- the record frame's time
  elseif kind == ENTRY_LOG or kind == ENTRY_STATISTICS then
    at = 8 + 4 + 1  -- after the arrival tick
  else
    return nil
  end
  if #data < at + 11 then return nil end
  local seconds, nanoseconds = le64s(data, at), le32(data, at + 8)
  if seconds < 0 or seconds >= END_OF_YEAR_9999 or nanoseconds >= 1000000000 then return nil end
  return seconds, nanoseconds
end

-- Fills the frame from an entry. An entry without a time of its own takes the one
-- of the entry before it: the sequential read keeps each such time by the
-- entry's offset, so that a random read gives it the same.
local function fill(frame, state, entry, sequential)
  local seconds, nanoseconds = entry_time(entry.data)
  local kept = state.inherited[entry.offset]
  if seconds then
    if sequential then state.time = { seconds, nanoseconds } end
  elseif kept then
    seconds, nanoseconds = kept[1], kept[2]
  elseif sequential and state.time then
    seconds, nanoseconds = state.time[1], state.time[2]
    state.inherited[entry.offset] = state.time
  end
  frame.rec_type = wtap_rec_types.PACKET
  if seconds then
    frame.flags = wtap_presence_flags.TS + wtap_presence_flags.CAP_LEN
    frame.time = NSTime.new(seconds, nanoseconds)
  else
    frame.flags = wtap_presence_flags.CAP_LEN
  end
  -- The data first: setting it sets both lengths to its own.
  frame.data = entry.data
  frame.captured_length = #entry.data
  frame.original_length = entry.length
end

function reader.read_open(file, capture)
  local header = file:read(16)
  if header == nil or #header < 16 or header:sub(1, 8) ~= MAGIC then return false end
  local version, size = le32(header, 9), le32(header, 13)
  if version ~= 1 and version ~= 2 then return false end
  local least = version == 1 and 16 or 24
  if size < least or size > LONGEST_HEADER then return false end
  local rest = size > 16 and file:read(size - 16) or ""
  if rest == nil or #rest < size - 16 then return false end

  capture.encap = ENCAP
  capture.time_precision = wtap_tsprecs.NSEC
  capture.snapshot_length = MAX_CAPTURED
  -- time: of the latest entry that has one, in the sequential read; inherited: the
  -- time given to each entry that has none, by its offset.
  capture.private_table = { version = version, inherited = {} }
  return true
end

function reader.read(file, capture, frame)
  local state = capture.private_table
  if state.done then return false end
  local entry = read_entry(file, state)
  if entry == nil then return false end
  state.done = entry.last
  fill(frame, state, entry, true)
  return entry.offset
end

function reader.seek_read(file, capture, frame, offset)
  local state = capture.private_table
  file:seek("set", offset)
  local entry = read_entry(file, state)
  if entry == nil then return false end
  fill(frame, state, entry, false)
  return true
end

register_filehandler(reader)

----------------------------------------------------------------------------
-- The dissector of the entries
----------------------------------------------------------------------------

local orvcap = Proto("orvcap", "OrvaneVC capture entry")

local F = {}
local fields = {}  -- in the order they are made, for Wireshark's list of fields
local function field(key, make, ...)
  F[key] = make("orvcap." .. key, ...)
  fields[#fields + 1] = F[key]
end

field("type", ProtoField.uint32, "Entry type", base.DEC, ENTRY_NAMES)
field("length", ProtoField.uint32, "Entry length", base.DEC)
field("cut", ProtoField.uint32, "Bytes not in the packet", base.DEC)
field("body", ProtoField.bytes, "Body")

field("record.reserved", ProtoField.uint32, "Record header word 0", base.DEC)
field("record.tick", ProtoField.uint32, "Arrival tick (ms)", base.DEC)
field("record.sensor", ProtoField.int32, "Sensor index", base.DEC)
field("record.length", ProtoField.uint32, "Record length", base.DEC)
field("record.version", ProtoField.uint16, "Record frame version", base.DEC)
field("record.data_offset", ProtoField.uint16, "Data offset", base.DEC)
field("record.sync", ProtoField.uint32, "Synchronisation word", base.HEX)
field("record.size", ProtoField.uint32, "Record size", base.DEC)
field("record.time", ProtoField.absolute_time, "Record time", base.UTC)
field("record.type", ProtoField.uint32, "Record type", base.DEC)
field("record.device", ProtoField.uint32, "Device identifier", base.DEC)
field("record.frameset_tick", ProtoField.uint32, "First frame's arrival tick (ms)", base.DEC)
field("record.frames", ProtoField.uint32, "Frames", base.DEC)
field("record.frame_length", ProtoField.uint32, "Frame length", base.DEC)
field("record.queue", ProtoField.int32, "Queue", base.DEC)
field("record.frame", ProtoField.bytes, "Frame")
field("record.trailer", ProtoField.uint32, "Trailer", base.DEC)

field("log.tick", ProtoField.uint32, "Arrival tick (ms)", base.DEC)
field("log.time", ProtoField.absolute_time, "Time", base.UTC)
field("log.level", ProtoField.int32, "Level", base.DEC)
field("log.status", ProtoField.int32, "Status", base.DEC)
field("log.code", ProtoField.int32, "Code", base.DEC)
field("log.text", ProtoField.string, "Text")

field("stats.tick", ProtoField.uint32, "Tick (ms)", base.DEC)
field("stats.time", ProtoField.absolute_time, "Time", base.UTC)
field("stats.sensor", ProtoField.int32, "Sensor index asked", base.DEC)
field("stats.size", ProtoField.uint32, "Structure size (cbSize)", base.DEC)
field("stats.later", ProtoField.bytes, "Bytes past the fields this reader knows")

-- ORVANE_LINK_STATISTICS after its cbSize, field by field: the name, its offset
-- in the structure, its size, its label. A field past the bytes present is absent.
local COUNTERS = {
  { "datagrams", 8, 8, "Datagrams read" },
  { "frames_q0", 16, 8, "Frames taken into queue 0" },
  { "frames_q1", 24, 8, "Frames taken into queue 1" },
  { "empty", 32, 8, "Refused: empty" },
  { "short", 40, 8, "Refused: shorter than the header" },
  { "bad_checksum", 48, 8, "Refused: bad checksum" },
  { "unknown_type", 56, 8, "Refused: unknown type" },
  { "wrong_length", 64, 8, "Refused: wrong length" },
  { "foreign", 72, 8, "Datagrams of other senders" },
  { "last_foreign_sender", 80, 4, "Latest other sender" },
  { "kernel_drops", 88, 8, "Dropped by the system" },
  { "records_q0", 96, 8, "Records of queue 0" },
  { "records_q1", 104, 8, "Records of queue 1" },
  { "records_by_span_q0", 112, 8, "Records of queue 0 closed by the span" },
  { "records_by_span_q1", 120, 8, "Records of queue 1 closed by the span" },
  { "frames_discarded", 128, 8, "Frames discarded" },
  { "records_refused", 136, 8, "Record writes refused" },
  { "last_datagram_tick", 144, 4, "Latest datagram's tick (ms)" },
  { "receive_buffer", 148, 4, "Receive buffer (bytes)" },
  { "address", 152, 4, "Address accepted" },
  { "port", 156, 2, "UDP port" },
  { "socket_open", 158, 2, "Socket open" },
  { "time_source", 160, 4, "Time source (1 kernel, 2 clock at the read)" },
}
local STATISTICS_KNOWN = 164  -- the end of the last field above
for _, c in ipairs(COUNTERS) do
  local key = "stats." .. c[1]
  if c[1] == "last_foreign_sender" or c[1] == "address" then
    field(key, ProtoField.ipv4, c[4])
  elseif c[3] == 8 then
    field(key, ProtoField.uint64, c[4], base.DEC)
  elseif c[3] == 4 then
    field(key, ProtoField.uint32, c[4], base.DEC)
  else
    field(key, ProtoField.uint16, c[4], base.DEC)
  end
end

orvcap.fields = fields

local e_cut = ProtoExpert.new("orvcap.expert.cut",
                              "Entry cut short: the file ends inside it (or it exceeds 256 KiB)",
                              expert.group.MALFORMED, expert.severity.ERROR)
local e_short = ProtoExpert.new("orvcap.expert.short", "Entry too short for its type",
                                expert.group.MALFORMED, expert.severity.ERROR)
local e_unexpected = ProtoExpert.new("orvcap.expert.unexpected", "Unexpected value",
                                     expert.group.PROTOCOL, expert.severity.WARN)
local e_unknown = ProtoExpert.new("orvcap.expert.unknown", "Entry type unknown to this reader",
                                  expert.group.UNDECODED, expert.severity.NOTE)
orvcap.experts = { e_cut, e_short, e_unexpected, e_unknown }

-- The frame dissector of orvane.lua, looked up when first needed, so that the
-- order the two files load in does not matter; false when it is not loaded.
local frame_dissector
local function frames_dissector()
  if frame_dissector == nil then
    local ok, found = pcall(Dissector.get, "orvane")
    frame_dissector = ok and found or false
  end
  return frame_dissector
end

-- A view of one packet that reads only the bytes captured.
local function view(tvb)
  local v = { tvb = tvb, captured = math.min(tvb:captured_len(), tvb:reported_len()) }
  function v.has(offset, size) return offset + size <= v.captured end
  function v.u32(offset) return tvb(offset, 4):le_uint() end
  function v.s32(offset) return tvb(offset, 4):le_int() end
  function v.add(tree, f, offset, size)
    if not v.has(offset, size) then return nil end
    return tree:add_le(f, tvb(offset, size))
  end
  -- An int64 of seconds and a uint32 of nanoseconds, as the time they are; says
  -- so where no date of the years 1970 to 9999 shows it.
  function v.add_time(tree, f, offset)
    if not v.has(offset, 12) then return nil end
    local seconds = tvb(offset, 8):le_int64():tonumber()
    local nanoseconds = tvb(offset + 8, 4):le_uint()
    local item = tree:add(f, tvb(offset, 12), NSTime.new(seconds, nanoseconds))
    if seconds < 0 or seconds >= END_OF_YEAR_9999 or nanoseconds >= 1000000000 then
      item:add_proto_expert_info(e_unexpected, string.format(
        "time %.0f s %d ns is not within the years 1970 to 9999", seconds, nanoseconds))
    end
    return item
  end
  -- Adds the field and, where it holds another value than the expected one, says so.
  function v.expect(tree, f, offset, size, expected, what)
    local item = v.add(tree, f, offset, size)
    if item == nil then return nil end
    local value = size == 2 and tvb(offset, 2):le_uint() or tvb(offset, 4):le_uint()
    if value ~= expected then
      item:add_proto_expert_info(e_unexpected, what .. " is " .. value .. ", expected " .. expected)
    end
    return item
  end
  return v
end

local function dissect_record(v, pinfo, tree, body_length)
  local R = 8 + 16  -- the record's first byte in the packet
  local info = "record"
  if not v.has(8, 16) then return info end
  v.expect(tree, F["record.reserved"], 8, 4, 0, "record header word 0")
  local tick = v.u32(12)
  v.add(tree, F["record.tick"], 12, 4)
  local sensor = v.s32(16)
  v.add(tree, F["record.sensor"], 16, 4)
  local length = v.u32(20)
  local item = v.add(tree, F["record.length"], 20, 4)
  if length ~= body_length - 16 then
    item:add_proto_expert_info(e_unexpected, "record length " .. length .. " differs from the "
                               .. (body_length - 16) .. " bytes its entry holds")
  end
  info = string.format("record: sensor %d, tick %d", sensor, tick)

  if v.has(R, 64) then
    local rf = tree:add(orvcap, v.tvb(R, 64), "Record frame")
    v.expect(rf, F["record.version"], R, 2, 4, "record frame version")
    v.expect(rf, F["record.data_offset"], R + 2, 2, 60, "data offset")
    v.expect(rf, F["record.sync"], R + 4, 4, 0xFFFF, "synchronisation word")
    v.expect(rf, F["record.size"], R + 8, 4, length, "record size")
    v.add_time(rf, F["record.time"], R + 20)
    v.expect(rf, F["record.type"], R + 32, 4, 3100, "record type")
    v.expect(rf, F["record.device"], R + 36, 4, 11100, "device identifier")
  end
  if not v.has(R + 64, 32) then return info end
  local fs = tree:add(orvcap, v.tvb(R + 64, 32), "Frame-set header")
  v.expect(fs, F["record.frameset_tick"], R + 64, 4, tick, "first frame's tick")
  local frames, frame_length, queue = v.u32(R + 68), v.u32(R + 72), v.s32(R + 76)
  local fitem = v.add(fs, F["record.frames"], R + 68, 4)
  v.add(fs, F["record.frame_length"], R + 72, 4)
  v.add(fs, F["record.queue"], R + 76, 4)
  if 100 + frames * frame_length ~= length then
    fitem:add_proto_expert_info(e_unexpected, "record length " .. length .. " is not 100 + "
                                .. frames .. " frames of " .. frame_length .. " bytes")
  end
  info = string.format("record: sensor %d, queue %d, %d frames, tick %d", sensor, queue, frames,
                       tick)

  -- The frames that lie wholly inside the record and the bytes captured; none
  -- where the frame length is shorter than a frame's 32-byte header.
  local dissector = frames_dissector()
  local record_end = R + length
  local at = R + 96
  local shown = 0
  while frame_length >= 32 and shown < frames and at + frame_length <= record_end - 4 and
        v.has(at, frame_length) do
    local ftvb = v.tvb(at, frame_length):tvb()
    if dissector then
      dissector:call(ftvb, pinfo, tree)
    else
      tree:add(F["record.frame"], v.tvb(at, frame_length)):set_text(
        "Frame " .. (shown + 1) .. ", " .. frame_length .. " bytes (load orvane.lua to decode it)")
    end
    shown = shown + 1
    at = at + frame_length
  end
  if v.has(record_end - 4, 4) and record_end - 4 >= R + 96 then
    v.expect(tree, F["record.trailer"], record_end - 4, 4, 0, "trailer")
  end
  return info
end

local function dissect_log(v, tree, body_length)
  if body_length < 28 then
    tree:add_proto_expert_info(e_short, "log line entry of " .. body_length ..
                               " bytes is shorter than its 28 fixed bytes")
    return "log line (too short)"
  end
  v.add(tree, F["log.tick"], 8, 4)
  v.add_time(tree, F["log.time"], 12)
  v.add(tree, F["log.level"], 24, 4)
  v.add(tree, F["log.status"], 28, 4)
  v.add(tree, F["log.code"], 32, 4)
  local info = "log line"
  if v.has(24, 4) then info = "log L" .. v.s32(24) end
  local text_length = math.min(body_length - 28, math.max(v.captured - 36, 0))
  if text_length > 0 then
    local text = v.tvb(36, text_length):raw()
    tree:add(F["log.text"], v.tvb(36, text_length), text)
    info = info .. ": " .. text
  elseif v.has(36, 0) then
    tree:add(F["log.text"], "")
  end
  return info
end

local function dissect_statistics(v, tree, body_length)
  if body_length < 20 then
    tree:add_proto_expert_info(e_short, "statistics entry of " .. body_length ..
                               " bytes is shorter than its 20 fixed bytes")
    return "statistics (too short)"
  end
  v.add(tree, F["stats.tick"], 8, 4)
  v.add_time(tree, F["stats.time"], 12)
  v.add(tree, F["stats.sensor"], 24, 4)
  local info = "statistics"
  if v.has(24, 4) then info = "statistics of sensor " .. v.s32(24) end
  local S = 28  -- the structure's first byte in the packet
  local present = body_length - 20  -- the structure's bytes in the entry
  local label = "Link statistics, " .. present .. " bytes"
  local struct = v.captured > S and tree:add(orvcap, v.tvb(S, math.min(present, v.captured - S)),
                                             label) or tree:add(orvcap, label)
  if present >= 4 then v.add(struct, F["stats.size"], S, 4) end
  local refused = 0
  for _, c in ipairs(COUNTERS) do
    local name, offset, size = c[1], c[2], c[3]
    if offset + size <= present then
      local item = v.add(struct, F["stats." .. name], S + offset, size)
      if item and name == "kernel_drops" and
          v.tvb(S + offset, 8):bytes():tohex() == "FFFFFFFFFFFFFFFF" then
        item:append_text(" (the system cannot tell)")
      end
      if item and size == 8 and name ~= "datagrams" and offset >= 32 and offset <= 64 then
        refused = refused + v.tvb(S + offset, 8):le_uint64():tonumber()
      end
    end
  end
  if present > STATISTICS_KNOWN then
    v.add(struct, F["stats.later"], S + STATISTICS_KNOWN, present - STATISTICS_KNOWN)
  end
  if present >= 16 and v.has(S + 8, 8) then
    info = info .. ": " .. v.tvb(S + 8, 8):le_uint64():tonumber() .. " datagrams"
    if present >= 72 and v.has(S + 64, 8) then info = info .. ", " .. refused .. " refused" end
    if present >= 80 and v.has(S + 72, 8) then
      info = info .. ", " .. v.tvb(S + 72, 8):le_uint64():tonumber() .. " foreign"
    end
  end
  return info
end

function orvcap.dissector(tvb, pinfo, tree)
  local v = view(tvb)
  local reported = tvb:reported_len()
  local subtree = tree:add(orvcap, tvb(0, v.captured), "OrvaneVC capture entry")
  local info
  if not v.has(0, 8) then
    info = "entry header"
  else
    local kind, body_length = v.u32(0), v.u32(4)
    subtree:add_le(F["type"], tvb(0, 4))
    subtree:add_le(F["length"], tvb(4, 4))
    subtree:set_text("OrvaneVC capture entry: " .. (ENTRY_NAMES[kind] or ("type " .. kind)) ..
                     ", " .. body_length .. " bytes")
    if kind == ENTRY_RECORD then
      if body_length < 16 then
        subtree:add_proto_expert_info(e_short, "record entry of " .. body_length ..
                                      " bytes is shorter than a record header")
        info = "record (too short)"
      else
        info = dissect_record(v, pinfo, subtree, body_length)
      end
    elseif kind == ENTRY_LOG then
      info = dissect_log(v, subtree, body_length)
    elseif kind == ENTRY_STATISTICS then
      info = dissect_statistics(v, subtree, body_length)
    elseif kind == ENTRY_END then
      info = "end: the host closed the capture"
    else
      subtree:add_proto_expert_info(e_unknown)
      if body_length > 0 and v.captured > 8 then
        v.add(subtree, F["body"], 8, math.min(body_length, v.captured - 8))
      end
      info = "entry of type " .. kind .. " (unknown to this reader), " .. body_length .. " bytes"
    end
  end

  if v.captured < reported then
    subtree:add(F["cut"], reported - v.captured):append_text(
      " (" .. v.captured .. " of " .. reported .. " bytes in the packet)")
    subtree:add_proto_expert_info(e_cut)
    info = info .. " [cut: " .. v.captured .. " of " .. reported .. " bytes]"
  end
  -- After the frames' dissector, which sets the columns for each frame.
  pinfo.cols.protocol = "ORVCAP"
  pinfo.cols.info = info
  return v.captured
end

DissectorTable.get("wtap_encap"):add(ENCAP, orvcap)
