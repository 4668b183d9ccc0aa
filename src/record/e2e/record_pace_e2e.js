// Page script for the recording pace end-to-end test (console window only): records the broadcast
// output at 1080p and streams it at 1080p to the test's nginx for 60 s while its page moves every
// frame, and reports the capture's picture count at the start and the end of that minute, with the
// stream's status every second of it. record_pace_e2e.sh fills in the folder and the server.
(async () => {
  if (new URLSearchParams(location.search).has('mode')) return;
  const folder = '__FOLDER__';
  const rtmp = '__RTMP__';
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
  const stream = async () => (await call('rtmp_status')).ok || {};
  say('broadcast', await call('open_output_window', { label: 'broadcast' }));
  say('start', await call('record_start', { label: 'broadcast', folder, name: 'Pace', bitrateKbps: 6000 }));
  let status = {};
  for (let i = 0; i < 500 && !(status.width > 0) && status.running !== false; i++) {
    status = (await call('record_status')).ok || {};
    if (!(status.width > 0)) await sleep(20);
  }
  say('recording', status);
  // 6000 kb/s asks the stream for 1080p.
  say('stream-start', await call('rtmp_start', { label: 'broadcast', url: rtmp, key: 'sk-pace', bitrateKbps: 6000 }));
  let live = await stream();
  for (let i = 0; i < 300 && live.phase !== 'live' && live.running !== false; i++) {
    await sleep(100);
    live = await stream();
  }
  const liveAt = performance.now();
  say('stream-live', live);
  // Let the capture settle into its pace before counting.
  await sleep(2000);
  const first = (await call('program_status')).ok;
  const streamFirst = await stream();
  const begun = performance.now();
  const rates = [];
  const streamRates = [];
  const notLive = [];
  while (performance.now() - begun < 60000) {
    await sleep(1000);
    rates.push(((await call('program_status')).ok || {}).fps);
    const s = await stream();
    streamRates.push(s.fps);
    if (s.phase !== 'live') notLive.push({ second: rates.length, phase: s.phase, error: s.error });
  }
  const last = (await call('program_status')).ok;
  const seconds = (performance.now() - begun) / 1000;
  const streamLast = await stream();
  say('pace', { frames: last.frames - first.frames, seconds, rates, method: last.method, width: last.width });
  say('stream-minute', {
    frames: streamLast.frames - streamFirst.frames,
    dropped: streamLast.dropped - streamFirst.dropped,
    rates: streamRates,
    notLive,
  });
  say('stream-last', streamLast);
  const stopAt = performance.now();
  await call('rtmp_stop');
  let ended = await stream();
  for (let i = 0; i < 150 && ended.running !== false; i++) {
    await sleep(100);
    ended = await stream();
  }
  say('stream-span', { seconds: (stopAt - liveAt) / 1000 });
  say('stream-ended', ended);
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
