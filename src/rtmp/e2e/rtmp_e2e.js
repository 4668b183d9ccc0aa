// Page script for the streaming end-to-end test (console window only). rtmp_e2e.sh fills in the
// addresses. A tone is pushed to the bus the whole time. The steps, in order: a 30 s publish at
// 3000 kb/s; a closed port; a key another publisher holds; RTMPS by name and by address; and last a
// 3001 kb/s stream whose server the test stops and starts again.
(async () => {
  if (new URLSearchParams(location.search).has('mode')) return;
  const rtmp = '__RTMP__';
  const closed = '__CLOSED__';
  const tlsByName = '__TLS_NAME__';
  const tlsByAddress = '__TLS_ADDRESS__';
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
  const status = async () => (await call('rtmp_status')).ok || {};
  const waitFor = async (done, ms) => {
    const end = performance.now() + ms;
    let s = await status();
    while (!done(s) && performance.now() < end) {
      await sleep(100);
      s = await status();
    }
    return s;
  };
  const start = (url, key, bitrateKbps) => call('rtmp_start', { label: 'broadcast', url, key, bitrateKbps });
  const stopAndWait = async () => {
    say('stop-answer', (await call('rtmp_stop')).ok);
    return waitFor((s) => s.running === false, 15000);
  };

  // 100 ms of a 440 Hz tone, interleaved stereo f32, continuing the phase of the last block.
  let frame = 0;
  const tone = () => {
    const block = new Float32Array(4800 * 2);
    for (let i = 0; i < 4800; i++, frame++) {
      const v = 0.3 * Math.sin((2 * Math.PI * 440 * frame) / 48000);
      block[2 * i] = v;
      block[2 * i + 1] = v;
    }
    return new Uint8Array(block.buffer);
  };
  let pushing = true;
  (async () => {
    let next = performance.now();
    while (pushing) {
      await api.invoke('audio_push', tone(), {}).catch(() => {});
      next += 100;
      await sleep(Math.max(0, next - performance.now()));
    }
  })();

  say('broadcast', await call('open_output_window', { label: 'broadcast' }));

  // 1. Thirty seconds at 3000 kb/s.
  say('start-a', (await start(rtmp, 'sk-alpha', 3000)).ok);
  say('live-a', await waitFor((s) => s.phase === 'live' || s.running === false, 30000));
  await sleep(30000);
  say('measured-a', await status());
  say('ended-a', await stopAndWait());

  // 2. A closed port fails at once and is not tried again.
  await start(closed, 'sk-closed', 1000);
  say('closed', await waitFor((s) => s.running === false, 20000));
  await sleep(3000);
  say('closed-later', await status());

  // 3. A key another publisher holds.
  await start(rtmp, 'sk-held', 1000);
  say('taken', await waitFor((s) => s.running === false, 40000));
  await sleep(3000);
  say('taken-later', await status());

  // 4. RTMPS by the certificate's name streams; by an address the certificate does not name fails.
  await start(tlsByName, 'sk-echo', 1000);
  say('tls-live', await waitFor((s) => s.phase === 'live' || s.running === false, 30000));
  await sleep(3000);
  say('tls-ended', await stopAndWait());
  await start(tlsByAddress, 'sk-foxtrot', 1000);
  say('tls-address', await waitFor((s) => s.running === false, 30000));

  // 5. 3001 kb/s; the test stops the server once this is live and starts it when reconnecting shows.
  await start(rtmp, 'sk-bravo', 3001);
  say('live-b', await waitFor((s) => s.phase === 'live' || s.running === false, 30000));
  say('reconnecting', await waitFor((s) => s.phase !== 'live', 40000));
  say('live-again', await waitFor((s) => s.phase === 'live' || s.running === false, 60000));
  await sleep(5000);
  say('ended-b', await stopAndWait());

  pushing = false;
  say('done', true);
  await api.process.exit(0);
})();
