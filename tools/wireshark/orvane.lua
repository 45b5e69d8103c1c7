-- Wireshark dissector for the frames a vehicle computer sends to the OrvaneVC
-- module, one per UDP datagram. It reads what the module reads (the type at
-- byte 8, the payload checksum at byte 26, both little-endian), the sequence
-- number that orvane-vehicle writes into the first payload word, and says why
-- the module would refuse a datagram, in the words of the link's statistics.
--
-- A datagram cut by the snapshot length is read as far as it was captured: the
-- rest is marked as cut, and no verdict is given that needs bytes not captured.
--
-- Registered on UDP port 3100, and for "Decode As" on any other port.
-- Load it from Wireshark's personal plugin folder (~/.local/lib/wireshark/plugins/)
-- or with: tshark -X lua_script:orvane.lua

local orvane = Proto("orvane", "OrvaneVC vehicle frame")

local f_type = ProtoField.uint32("orvane.type", "Frame type", base.DEC)
local f_checksum = ProtoField.uint32("orvane.checksum", "Payload checksum", base.HEX)
local f_checksum_ok = ProtoField.bool("orvane.checksum_ok", "Checksum matches the payload")
local f_seq = ProtoField.uint32("orvane.seq", "Sequence number", base.DEC)
local f_refused = ProtoField.string("orvane.refused", "Refused")
local f_cut = ProtoField.uint32("orvane.cut", "Bytes not captured", base.DEC)
orvane.fields = { f_type, f_checksum, f_checksum_ok, f_seq, f_refused, f_cut }

local HEADER_SIZE = 32
local FRAME_LENGTH = 128

-- Lua 5.2 has bit32; later versions have the operator, which 5.2 cannot parse.
local bxor
if bit32 then
  bxor = bit32.bxor
elseif bit then
  bxor = bit.bxor
else
  bxor = load("return function(a, b) return a ~ b end")()
end

-- The sum, modulo 2^32, of the payload bytes enciphered with the byte cipher of
-- the Type 1 font format (r = 55665, c = b xor (r >> 8), r = (c + r) * 52845 + 22719).
local function checksum(tvb, offset, length)
  local r = 55665
  local sum = 0
  local bytes = tvb:bytes(offset, length)
  for i = 0, length - 1 do
    local c = bxor(bytes:get_index(i), math.floor(r / 256) % 256)
    sum = (sum + c) % 4294967296
    r = ((c + r) * 52845 + 22719) % 65536
  end
  return sum
end

function orvane.dissector(tvb, pinfo, tree)
  local length = tvb:reported_length_remaining()
  -- Reads go no further than the bytes captured, which may be fewer.
  local captured = math.min(tvb:captured_len(), length)
  local whole = captured == length
  pinfo.cols.protocol = "ORVANE"
  local label = "OrvaneVC frame, " .. length .. " bytes"
  if not whole then label = label .. " (" .. captured .. " captured)" end
  local subtree = captured > 0 and tree:add(orvane, tvb(0, captured), label) or tree:add(orvane, label)

  local frame_type, seq, refused
  if captured >= 12 then
    frame_type = tvb(8, 4):le_uint()
    subtree:add_le(f_type, tvb(8, 4))
  end
  local stored
  if captured >= 30 then
    stored = tvb(26, 4):le_uint()
    subtree:add_le(f_checksum, tvb(26, 4))
  end
  -- The checksum covers the whole payload: without all of it, no verdict.
  local sum_ok
  if length >= HEADER_SIZE and whole then
    sum_ok = checksum(tvb, HEADER_SIZE, length - HEADER_SIZE) == stored
    subtree:add(f_checksum_ok, sum_ok)
  end
  if captured >= HEADER_SIZE + 4 then
    seq = tvb(HEADER_SIZE, 4):le_uint()
    subtree:add_le(f_seq, tvb(HEADER_SIZE, 4))
  end
  local cut
  if not whole then
    cut = "cut: " .. captured .. " of " .. length .. " bytes captured"
    subtree:add(f_cut, length - captured):append_text(" (" .. cut .. ")")
  end

  -- In the order the module checks: the frame, its type, its length. The length
  -- alone needs no byte; every later verdict needs the whole datagram.
  if length == 0 then
    refused = "empty"
  elseif length < HEADER_SIZE then
    refused = "shorter than its header"
  elseif not whole then
    refused = nil
  elseif not sum_ok then
    refused = "bad checksum"
  elseif frame_type ~= 1 and frame_type ~= 2 then
    refused = "unknown type " .. frame_type
  elseif length ~= FRAME_LENGTH then
    refused = "wrong length " .. length
  end
  if refused then
    subtree:add(f_refused, refused)
    pinfo.cols.info = "refused: " .. refused
  elseif cut then
    local info = cut
    if frame_type then info = info .. ", type " .. frame_type end
    if seq then info = info .. " seq " .. seq end
    pinfo.cols.info = info
  else
    pinfo.cols.info = "type " .. frame_type .. " seq " .. seq
  end
  return length
end

local udp_port = DissectorTable.get("udp.port")
udp_port:add(3100, orvane)
udp_port:add_for_decode_as(orvane)

-- UDP hands an empty datagram to no dissector, yet the module reads and refuses
-- it: a postdissector looks for one to a port that decodes as this protocol.
local udp_length = Field.new("udp.length")
local udp_dstport = Field.new("udp.dstport")
local empty = Proto("orvane_empty", "OrvaneVC empty datagram")

function empty.dissector(tvb, pinfo, tree)
  local lengths = { udp_length() }
  local ports = { udp_dstport() }
  if #lengths ~= 1 or #ports ~= 1 or lengths[1].value ~= 8 then return end
  local dissector = udp_port:get_dissector(ports[1].value)
  if dissector == nil or tostring(dissector):lower() ~= "orvane" then return end
  orvane.dissector(ByteArray.new():tvb("empty datagram"), pinfo, tree)
end

register_postdissector(empty, true)
