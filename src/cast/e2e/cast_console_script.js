// Page script for the console (window main): starts Wireless Cast, sets the PIN, publishes slides
// until a viewer's remote command arrives, then stops the service. Exits 0 when all went as expected.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const text = (id) => document.getElementById(id).textContent;
const until = async (condition, what) => {
  for (let i = 0; i < 900; i++) {
    if (condition()) return;
    await wait(100);
  }
  console.log('E2E FAIL waiting for ' + what);
  await window.lumenark.process.exit(1);
};

const heard = [];
window.lumenark.listen('cast-message', (event) => {
  if (String(event.payload).includes('REMOTE_COMMAND')) heard.push(event.payload);
});

document.getElementById('cast-start').click();
await until(() => text('cast-address').startsWith('Running'), 'the service to start');
console.log('E2E console: ' + text('cast-address'));
// The port the service took (another program may hold the first of its range), for the viewer.
const status = await window.lumenark.invoke('cast_status');
console.log('E2E CAST PORT ' + status.port);

document.getElementById('cast-pin').value = '1';
document.getElementById('cast-pin-form').requestSubmit();
await until(() => text('cast-note') === 'The PIN needs at least 2 characters.', 'the short PIN to be refused');
document.getElementById('cast-pin').value = ' 58 ';
document.getElementById('cast-pin-form').requestSubmit();
await until(() => text('cast-note') === 'PIN set.', 'the PIN to be set');

const publisher = setInterval(() => document.getElementById('cast-publish').click(), 300);
await until(() => heard.length > 0, "the viewer's remote command");
clearInterval(publisher);
console.log('E2E console heard: ' + heard[0]);
await until(() => text('cast-heard').includes('REMOTE_COMMAND'), 'the console to show the command');

document.getElementById('cast-stop').click();
await until(() => text('cast-address') === 'Stopped', 'the service to stop');
await window.lumenark.process.exit(heard[0].includes('"action":"next"') ? 0 : 1);
