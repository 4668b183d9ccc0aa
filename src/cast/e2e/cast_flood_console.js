// Page script for the console (window main) while a viewer floods the service with large state
// updates: a 250 ms timer keeps ticking, never more than 1.5 s late, the last update still arrives,
// and so do both remote commands the phone sends during the flood. Then the stand-in console's log
// holds its newest 200 lines only, each cut to 500 characters. Prints the port the service answered
// first, for the flooding client.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
await window.lumenark.invoke('cast_set_pin', { pin: '4321' });
const status = await window.lumenark.invoke('cast_start');
console.log('E2E FLOOD PORT ' + status.port);

let heard = 0;
let finished = false;
const commands = new Set();
window.lumenark.listen('cast-message', (event) => {
  heard++;
  const text = String(event.payload);
  if (text.endsWith('"state":"flood-done"}')) finished = true;
  for (const id of ['flood-cmd-1', 'flood-cmd-2']) {
    if (text.includes('"commandId":"' + id + '"') && text.includes('"type":"REMOTE_COMMAND"')) commands.add(id);
  }
});

let ticks = 0;
let worst = 0;
let last = performance.now();
const timer = setInterval(() => {
  const now = performance.now();
  worst = Math.max(worst, now - last - 250);
  last = now;
  ticks++;
}, 250);

for (let i = 0; i < 1200 && !finished; i++) await wait(100);
// The commands came before the last update; a moment more for them, not more.
for (let i = 0; i < 50 && commands.size < 2; i++) await wait(100);
await wait(500);
clearInterval(timer);
console.log('E2E FLOOD heard ' + heard + ' messages, ' + ticks + ' ticks, worst lateness ' + Math.round(worst) + ' ms');
console.log('E2E FLOOD commands heard: ' + [...commands].sort().join(', '));
if (!finished) console.log('E2E FLOOD FAIL the last update never arrived');
if (commands.size !== 2) console.log('E2E FLOOD FAIL a remote command was lost in the flood');

// More lines than the log keeps, each longer than a line may be.
for (let i = 0; i < 250; i++) await window.lumenark.emit('output-held', 'x'.repeat(2000));
await wait(300);
const lines = [...document.querySelectorAll('#log li')];
const longest = Math.max(...lines.map((line) => line.textContent.length));
console.log('E2E FLOOD log holds ' + lines.length + ' lines, the longest ' + longest + ' characters');
const logBounded = lines.length === 200 && longest <= 500;
if (!logBounded) console.log('E2E FLOOD FAIL the console log is not bounded');

const ok = finished && commands.size === 2 && ticks > 10 && worst <= 1500 && logBounded;
await window.lumenark.process.exit(ok ? 0 : 1);
