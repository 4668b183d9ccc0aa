// Page script for the console (window main) while a viewer floods the service with large state
// updates: a 250 ms timer keeps ticking, never more than 1.5 s late, and the last update still
// arrives. Prints the port the service answered first, for the flooding client.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const status = await window.lumenark.invoke('cast_start');
console.log('E2E FLOOD PORT ' + status.port);

let heard = 0;
let finished = false;
window.lumenark.listen('cast-message', (event) => {
  heard++;
  if (String(event.payload).endsWith('"state":"flood-done"}')) finished = true;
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
await wait(500);
clearInterval(timer);
console.log('E2E FLOOD heard ' + heard + ' messages, ' + ticks + ' ticks, worst lateness ' + Math.round(worst) + ' ms');
const ok = finished && ticks > 10 && worst <= 1500;
if (!finished) console.log('E2E FLOOD FAIL the last update never arrived');
await window.lumenark.process.exit(ok ? 0 : 1);
