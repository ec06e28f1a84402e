#!/usr/bin/env bash
# Assembles the benchmark corpus in bench/corpus/data from files that every fresh machine of
# this kind has, plus synthetic inputs, and checks each against MANIFEST (name, size,
# sha256). A mismatch is reported, not fatal: another Debian release ships other bytes, and
# the report says so. Usage: bench/corpus/make_corpus.sh [--write-manifest]
set -eu  # no pipefail: `head` closing a pipe early is the point here
here=$(cd "$(dirname "$0")" && pwd)
data="$here/data"
mkdir -p "$data"

# English prose: the licence texts.
cat /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/LGPL-2.1 \
    /usr/share/common-licenses/Apache-2.0 /usr/share/common-licenses/MPL-2.0 > "$data/licenses.txt"
# C++ source: the standard library's own headers, in a fixed order.
cat /usr/include/c++/12/bits/stl_algo.h /usr/include/c++/12/bits/stl_tree.h \
    /usr/include/c++/12/bits/basic_string.h | head -c 393216 > "$data/cxx-source.h"
# C headers of the C library.
cat /usr/include/stdio.h /usr/include/stdlib.h /usr/include/string.h /usr/include/unistd.h \
    /usr/include/x86_64-linux-gnu/bits/socket.h > "$data/c-headers.h"
# Manual pages, decompressed roff.
zcat /usr/share/man/man1/bash.1.gz | head -c 262144 > "$data/bash.1"
# More manual pages: those of the base system's commands, decompressed, in a fixed order.
for page in ls cp sort find grep sed tar gzip dpkg; do zcat "/usr/share/man/man1/$page.1.gz"; done \
    > "$data/man-pages.roff"
# A mix of documents as users archive them: the base packages' doc folders in one tarball,
# plain texts beside changelogs that are already compressed.
tar -c -f - --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C /usr/share/doc \
    bash coreutils tar gzip dpkg grep sed findutils > "$data/docs.tar"
# An ELF binary: 256 KiB from 1 MiB into cmake, code and data.
tail -c +1048577 /usr/bin/cmake | head -c 262144 > "$data/cmake.elf"
# Synthetic: random bytes from a fixed seed, zeros, a repeated 32-byte block.
python3 -c "import random,sys; random.seed(1); sys.stdout.buffer.write(bytes(random.getrandbits(8) for _ in range(131072)))" > "$data/random.bin"
head -c 1048576 /dev/zero > "$data/zeros.bin"
# Random bytes broken every 1.6 KB on average by an 8-byte repeat from 1000 bytes back: the
# decoder's handover between its paths for sparse and dense data, over and over.
python3 -c "
import random, sys
random.seed(2)
b = bytearray(random.getrandbits(8) for _ in range(262144))
at = 1000
while True:
    at += random.randrange(800, 2400)
    if at + 8 > len(b): break
    b[at:at + 8] = b[at - 1000:at - 992]
sys.stdout.buffer.write(bytes(b))" > "$data/random-repeats.bin"
# JSON records as services log and exchange them: keys repeated, values varied.
python3 -c "
import json, random, sys
random.seed(3)
words = 'alpha beta gamma delta amber cobalt harbour meadow quartz signal timber velvet'.split()
rows = [{'id': 100000 + i, 'name': ' '.join(random.choice(words) for _ in range(2)),
         'active': random.random() < 0.7, 'score': round(random.uniform(0, 1000), 2),
         'tags': random.sample(words, random.randrange(0, 4)),
         'created': '2026-%02d-%02dT%02d:%02d:%02dZ' % (random.randrange(1, 13), random.randrange(1, 29),
                    random.randrange(24), random.randrange(60), random.randrange(60))}
        for i in range(1800)]
sys.stdout.write(json.dumps(rows, indent=2))" > "$data/records.json"
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(32)) * 1024)" > "$data/block32.bin"

cd "$data"
if [ "${1:-}" = "--write-manifest" ]; then
  for f in *; do printf '%s %s %s\n' "$f" "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -d' ' -f1)"; done \
    > "$here/MANIFEST"
  echo "wrote $here/MANIFEST"
  exit 0
fi
status=0
while read -r name size hash; do
  actual=$(sha256sum "$name" | cut -d' ' -f1)
  if [ "$actual" != "$hash" ] || [ "$(stat -c %s "$name")" != "$size" ]; then
    echo "corpus: $name differs from MANIFEST (this machine ships other bytes)" >&2
    status=1
  fi
done < "$here/MANIFEST"
[ $status -eq 0 ] && echo "corpus: all files match MANIFEST"
exit 0
