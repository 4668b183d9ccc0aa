// Runs in the console (window main): frames the outside page at @FRAME@, waits for it to report its
// posts, then checks that none of them changed anything the console can see. Prints E2E lines.
const say = (tag, value) => console.log('E2E ' + tag + ' ' + JSON.stringify(value));
const reported = new Promise((resolve) => {
  window.addEventListener('message', (e) => { if (e.data && e.data.from === 'outside') resolve(e.data); });
});
const frame = document.createElement('iframe');
frame.src = '@FRAME@';
document.body.append(frame);
const timeout = new Promise((resolve) => setTimeout(() => resolve(null), 20000));
say('frame', await Promise.race([reported, timeout]));
const status = async (name) => {
  try { return await window.lumenark.invoke(name, {}); } catch (e) { return 'error: ' + e; }
};
say('cast', await status('cast_status'));
say('outputs', await status('open_outputs'));
await window.lumenark.process.exit(0);
