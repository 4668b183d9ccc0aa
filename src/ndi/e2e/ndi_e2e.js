// Page script for the NDI end-to-end test (console window only): the NDI commands without a runtime
// (step "missing"), or sending the broadcast output to the stand-in runtime (step "send").
(async () => {
  if (new URLSearchParams(location.search).has('mode')) return;
  const step = '__STEP__';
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
  if (step === 'missing') {
    say('status', await call('ndi_status'));
    say('start', await call('ndi_start', { label: 'broadcast', name: 'Lumenark E2E' }));
    say('sources', await call('ndi_sources'));
    say('frame', await call('ndi_frame', { name: 'Cam', seen: 0 }));
    say('audio', await call('ndi_audio', { name: 'Cam' }));
    say('ptz', await call('ndi_ptz', { name: 'Cam', order: { kind: 'zoom', speed: 1 } }));
  } else {
    say('broadcast', await call('open_output_window', { label: 'broadcast' }));
    say('start', await call('ndi_start', { label: 'broadcast', name: 'Lumenark E2E' }));
    let status = {};
    for (let i = 0; i < 600 && !(status.frames >= 30); i++) {
      status = (await call('ndi_status')).ok || {};
      await sleep(50);
    }
    say('sending', status);
    say('stop', await call('ndi_stop'));
    for (let i = 0; i < 300 && status.running !== false; i++) {
      status = (await call('ndi_status')).ok || {};
      await sleep(50);
    }
    say('stopped', status);
  }
  say('done', true);
  await api.process.exit(0);
})();
