"""Firmware files and checksums that the Python tests and benchmarks make
for themselves, written out here so that no test takes the programs' word
for what a file holds or what the target's checksum must be."""


def _crc_table():
    table = []
    for i in range(256):
        c = i << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x1021) if c & 0x8000 else (c << 1)
        table.append(c & 0xFFFF)
    return table


_CRC_TABLE = _crc_table()


def crc16(data, crc=0xFFFF):
    """The bootloader's CRC-16 (table MSB first for 0x1021, the byte entering
    at the low end after the table step), from 0xFFFF unless told."""
    for b in data:
        crc = (_CRC_TABLE[crc >> 8] ^ ((crc & 0xFF) << 8) ^ b) & 0xFFFF
    return crc


def srecords(base, data, per_line=32):
    """An S-record file (S3 data records, S7 end) holding `data` at `base`."""
    lines = []
    for at in range(0, len(data), per_line):
        chunk = data[at:at + per_line]
        body = bytes([len(chunk) + 5]) + (base + at).to_bytes(4, "big") + chunk
        lines.append("S3" + body.hex().upper() + "%02X" % (~sum(body) & 0xFF))
    end = bytes([5]) + base.to_bytes(4, "big")
    lines.append("S7" + end.hex().upper() + "%02X" % (~sum(end) & 0xFF))
    return ("\r\n".join(lines) + "\r\n").encode()


def read_srecords(path):
    """{address: byte} of an S-record file (S1, S2 and S3 data records)."""
    image = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line[:2] not in ("S1", "S2", "S3"):
                continue
            width = {"S1": 2, "S2": 3, "S3": 4}[line[:2]]
            body = bytes.fromhex(line[2:])
            address = int.from_bytes(body[1:1 + width], "big")
            for i, b in enumerate(body[1 + width:-1]):
                image[address + i] = b
    return image
