// Page script for the recording pace end-to-end test (console window only): records the broadcast
// output at 1080p for 60 s while its page moves every frame, and reports the capture's picture
// count at the start and the end of that minute.
(async () => {
  if (new URLSearchParams(location.search).has('mode')) return;
  const folder = '__FOLDER__';
  const api = window.lumenark;
  const say = (tag, value) => console.log('E2E ' + tag + ' ' + JSON.stringify(value));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const call = async (name, args) => {
    try {
      return { ok: await api.invoke(name, args || {}) };
    } catch (e) {
      return { error: String(e) };
    }
  };
  say('broadcast', await call('open_output_window', { label: 'broadcast' }));
  say('start', await call('record_start', { label: 'broadcast', folder, name: 'Pace', bitrateKbps: 6000 }));
  let status = {};
  for (let i = 0; i < 500 && !(status.width > 0) && status.running !== false; i++) {
    status = (await call('record_status')).ok || {};
    if (!(status.width > 0)) await sleep(20);
  }
  say('recording', status);
  // Let the capture settle into its pace before counting.
  await sleep(2000);
  const first = (await call('program_status')).ok;
  const begun = performance.now();
  const rates = [];
  while (performance.now() - begun < 60000) {
    await sleep(1000);
    rates.push(((await call('program_status')).ok || {}).fps);
  }
  const last = (await call('program_status')).ok;
  const seconds = (performance.now() - begun) / 1000;
  say('pace', { frames: last.frames - first.frames, seconds, rates, method: last.method, width: last.width });
  await call('record_stop');
  for (let i = 0; i < 200; i++) {
    status = (await call('record_status')).ok || {};
    if (status.running === false) break;
    await sleep(50);
  }
  say('stopped', status);
  say('done', true);
  await api.process.exit(0);
})();
