#!/usr/bin/env bash
# Runs the example session of README.TXT (THE EXAMPLE, STEP BY STEP) as a DOS player types it:
# its command lines, word for word, become a batch file that runs in the emulator over a drive C
# holding the kit in C:\KIT. The output of each command must be the output README.TXT shows below
# it (bells and blanks at line ends aside), PATCHER must end with status 0, or 3 where the answer
# comes from NO.TXT, and at the end the game directory must hold the example's files, the patch
# undone, with both records in PATCH.LOG.
#   check_readme_session.sh DOSRUN CAPTURE.EXE README.TXT PATCHER.EXE DEBRIEF.EXE EXAMPLE_DIR
set -euo pipefail
mapfile -t paths < <(realpath -- "$@")
dosrun=${paths[0]} capture=${paths[1]} readme=${paths[2]} patcher=${paths[3]}
debrief=${paths[4]} example=${paths[5]}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Drive C as README.TXT's INSTALLING leaves it.
mkdir -p "$scratch/c/KIT/EXAMPLE"
cp "$patcher" "$scratch/c/KIT/PATCHER.EXE"
cp "$debrief" "$scratch/c/KIT/DEBRIEF.EXE"
cp "$readme" "$scratch/c/KIT/README.TXT"
cp -R "$example" "$scratch/c/KIT/EXAMPLE/GAME"

python3 - "$readme" "$scratch" <<'EOF'
import json, re, sys

readme, scratch = sys.argv[1], sys.argv[2]
lines = open(readme, encoding="ascii", newline="").read().split("\r\n")

def section(title):
    start = lines.index(title) + 2
    end = next((i for i in range(start, len(lines) - 1)
                if re.fullmatch(r"-+", lines[i + 1]) and lines[i]), len(lines))
    return lines[start:end]

# The emulator's PATH line, which INSTALLING gives for its shell.
path_line = next(l[2:] for l in section("INSTALLING") if l.startswith("  PATH Z:"))

# Commands are indented by two spaces; what they print follows, indented by four, with its
# empty lines.
steps, text = [], section("THE EXAMPLE, STEP BY STEP")
i = 0
while i < len(text):
    line = text[i]
    i += 1
    if not re.match(r"  \S", line):
        continue
    shown = []
    while i < len(text) and (text[i].startswith("    ") or text[i] == ""):
        shown.append(text[i][4:])
        i += 1
    while shown and shown[-1] == "":
        shown.pop()
    steps.append({"command": line[2:], "shown": shown})

def write(name, batch):
    with open(scratch + "/c/" + name, "w", newline="") as f:
        f.write("\r\n".join(batch) + "\r\n")

batch = ["@ECHO OFF", path_line]
for n, step in enumerate(steps):
    batch.append("ECHO [[step %d]]" % n)
    # IF ERRORLEVEL k holds for k and above: the count of these lines is the status, up to 4.
    lines = [step["command"]] + ["IF ERRORLEVEL %d ECHO [[status]]" % k for k in range(1, 5)]
    if re.search(r"[<>|]", step["command"]):
        # The emulator's shell gives a redirected handle back to the console, not to the file
        # that the run's output goes to: such a command runs in a shell of its own, whose
        # handles are copies.
        write("STEP%d.BAT" % n, ["@ECHO OFF"] + lines)
        batch.append("COMMAND /C C:\\STEP%d.BAT" % n)
    else:
        batch += lines
batch.append("ECHO [[end]]")
write("SESSION.BAT", batch)
json.dump(steps, open(scratch + "/steps.json", "w"))
EOF

status=0
(cd "$scratch/c" && "$dosrun" "$capture" SESSION.BAT </dev/null >"$scratch/out" 2>&1) || status=$?
if [[ $status -ne 0 ]]; then
  echo "the session's batch file did not run: status $status" >&2
  cat "$scratch/out" >&2
  exit 1
fi

python3 - "$scratch" <<'EOF'
import json, re, sys

scratch = sys.argv[1]
steps = json.load(open(scratch + "/steps.json"))
out = open(scratch + "/out", "rb").read().decode("ascii", "replace")
out = out.replace("\a", "").replace("\r", "")
failed = []
if "[[end]]" not in out:
    failed.append("the session did not reach its end")
# A prompt that waits for no line end leaves the next marker on its line.
parts = re.split(r"\[\[step (\d+)\]\]\n", out.split("[[end]]")[0])
printed = {int(parts[k]): parts[k + 1] for k in range(1, len(parts) - 1, 2)}
checked = 0
for n, step in enumerate(steps):
    command = step["command"]
    if n not in printed:
        failed.append("%s: never ran" % command)
        continue
    text = printed[n]
    status = text.count("[[status]]")
    text = text.replace("[[status]]\n", "").replace("[[status]]", "")
    got = [l.rstrip() for l in text.split("\n")]
    while got and got[-1] == "":
        got.pop()
    program = command.split()[0].upper()
    if program in ("PATCHER", "DEBRIEF"):
        want = 3 if command.upper().endswith("<NO.TXT") else 0
        if status != want:
            failed.append("%s: status %d, README.TXT means %d" % (command, status, want))
    if step["shown"] or program in ("PATCHER", "DEBRIEF"):
        checked += 1
        if got != step["shown"]:
            failed.append("%s printed:\n%s\nREADME.TXT shows:\n%s"
                          % (command, "\n".join(got), "\n".join(step["shown"])))
    elif any(re.search(r"(?i)illegal|bad command|not found|error|syntax", l) for l in got):
        failed.append("%s failed:\n%s" % (command, "\n".join(got)))
if checked < 5:
    failed.append("README.TXT's session shows the output of %d commands, not the PATCHER and "
                  "DEBRIEF runs it walks through" % checked)
if failed:
    print("README.TXT's example session in the emulator:", file=sys.stderr)
    print("\n\n".join(failed), file=sys.stderr)
    sys.exit(1)
print("README.TXT's example session: %d commands, %d outputs as shown" % (len(steps), checked))
EOF

# The game copied whole, the patch applied and undone, both runs in the journal.
game=$scratch/c/GAME
for file in MISSION.EXE PATCH/EASY.TPL PATCH/EASY.NEW DATAXCHG/GAMEPLAY.OUT; do
  if ! cmp -s "$example/$file" "$game/$file"; then
    echo "after the session C:\\GAME\\${file//\//\\} differs from the example's" >&2
    exit 1
  fi
done
for record in '[easy=YES]' '[easy-undo=YES]'; do
  count=$(grep -c -F -x "$record"$'\r' "$game/PATCH.LOG" || true)
  if [[ $count -ne 1 ]]; then
    echo "PATCH.LOG holds $count records $record, expected 1" >&2
    exit 1
  fi
done
