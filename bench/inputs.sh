# Inputs shared by the benchmark scripts; sourced, not run.

# make_tree ROOT SIZE_MIB FILES: ROOT/large/large.bin of SIZE_MIB MiB (half
# text, half random bytes) and FILES small text files of 100 B to 8 KB below
# ROOT/small.
make_tree() {
python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
root, size_mib, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(16)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(2000)]
text = b" ".join(rng.choice(words) for _ in range(200000))
# Half compressible text, half random bytes, in 64 KiB blocks.
with open(os.path.join(root, "large", "large.bin"), "wb") as out:
    for i in range(size_mib * 16):
        if i % 2:
            out.write(os.urandom(65536))
        else:
            start = rng.randrange(len(text) - 65536)
            out.write(text[start:start + 65536])
for i in range(files):
    directory = os.path.join(root, "small", "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(directory, exist_ok=True)
    length = rng.randint(100, 8000)
    start = rng.randrange(len(text) - length)
    with open(os.path.join(directory, "f%05d.txt" % i), "wb") as out:
        out.write(text[start:start + length])
PY
}

# make_updates_xml FILE PACKAGES: an Updates.xml of that many packages.
make_updates_xml() {
python3 - "$1" "$2" <<'PY'
import sys
path, count = sys.argv[1], int(sys.argv[2])
description = ("A package of the benchmark repository with a description long enough to "
               "look like a real one, written in plain words and repeated once more. ") * 3
with open(path, "w", encoding="utf-8") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<Updates>\n'
              ' <ApplicationName>{AnyApplication}</ApplicationName>\n'
              ' <ApplicationVersion>1.0.0</ApplicationVersion>\n'
              ' <Checksum>true</Checksum>\n')
    for i in range(count):
        name = "org.bench.package%05d" % i
        out.write(' <PackageUpdate>\n'
                  '  <Name>%s</Name>\n'
                  '  <DisplayName>Package %d</DisplayName>\n'
                  '  <DisplayName xml:lang="de">Paket %d</DisplayName>\n'
                  '  <Description>%s</Description>\n'
                  '  <Version>%d.%d.%d-1</Version>\n'
                  '  <ReleaseDate>2026-12-21</ReleaseDate>\n'
                  '  <Default>false</Default>\n'
                  '  <Dependencies>org.bench.base, org.bench.package%05d</Dependencies>\n'
                  '  <Script postLoad="true">installscript.qs</Script>\n'
                  '  <Licenses><License name="Bench License" file="license.txt" priority="1"/></Licenses>\n'
                  '  <UpdateFile CompressedSize="%d" UncompressedSize="%d" OS="Any"/>\n'
                  '  <DownloadableArchives>data.7z, extra.7z</DownloadableArchives>\n'
                  '  <SHA1>%040x</SHA1>\n'
                  ' </PackageUpdate>\n'
                  % (name, i, i, description, i % 7, i % 13, i % 100, (i + 1) % count,
                     i * 1000, i * 3000, i))
    out.write('</Updates>\n')
PY
}
