#pragma once
// A filter driver's long-running process for tests, in Python: the protocol git speaks with
// `filter.<name>.process` (version 2, pkt-lines), cleaning to upper case and smudging to lower
// case. Its environment picks a misbehaviour: FILTER_CAPS the capabilities it takes (default
// "clean,smudge"); FILTER_ERROR / FILTER_ABORT a path answered with status=error / status=abort;
// FILTER_EXIT a path at which it ends before reading the content; FILTER_LOG a file it adds a
// line "start" to as it starts.

#include <unistd.h>

namespace lurvik::testing {

// The interpreter the script runs under: the system's, not a version manager's shim found first
// on PATH (a chain of shell scripts that takes seconds to start on a loaded machine, once per
// operation that runs the filter).
inline const char* python_interpreter() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

inline constexpr const char* kFilterProcessScript = R"PY(import os, sys
inp, out = sys.stdin.buffer, sys.stdout.buffer
def read_pkt():
    head = inp.read(4)
    if len(head) < 4: sys.exit(0)
    n = int(head, 16)
    return None if n == 0 else inp.read(n - 4)
def read_list():
    items = []
    while (p := read_pkt()) is not None: items.append(p.decode().rstrip('\n'))
    return items
def write_pkt(data): out.write(b'%04x' % (len(data) + 4) + data)
def flush(): out.write(b'0000'); out.flush()
def text(line): write_pkt(line.encode() + b'\n')
if os.environ.get('FILTER_LOG'):
    with open(os.environ['FILTER_LOG'], 'a') as f: f.write('start\n')
if read_list() != ['git-filter-client', 'version=2']: sys.exit(2)
text('git-filter-server'); text('version=2'); flush()
offered = [c[len('capability='):] for c in read_list()]
for c in os.environ.get('FILTER_CAPS', 'clean,smudge').split(','):
    if c in offered: text('capability=' + c)
flush()
while True:
    meta = dict(l.split('=', 1) for l in read_list())
    path = meta['pathname']
    if path == os.environ.get('FILTER_EXIT'): sys.exit(3)
    content = b''
    while (p := read_pkt()) is not None: content += p
    if path == os.environ.get('FILTER_ERROR'): text('status=error'); flush(); continue
    if path == os.environ.get('FILTER_ABORT'): text('status=abort'); flush(); continue
    result = content.upper() if meta['command'] == 'clean' else content.lower()
    text('status=success'); flush()
    for i in range(0, len(result), 65516): write_pkt(result[i:i + 65516])
    flush(); flush()
)PY";

}  // namespace lurvik::testing
