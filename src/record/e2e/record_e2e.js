// Page script for the recording end-to-end test (console window only). record_e2e.sh fills in the
// folder and the step: "record" records the broadcast output for 20 s while pushing a tone, "cut"
// starts a recording and lets the test kill the program in the middle of it, "repair" asks for the
// unfinished recording.
(async () => {
  if (new URLSearchParams(location.search).has('mode')) return;
  const folder = '__FOLDER__';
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
  // Records for `seconds` from the moment the recording's clock starts (once the first picture is in
  // and the encoders are made), pushing the tone meanwhile; the stop is timed on its own, so a slow
  // push cannot delay it. Answers record_stop's answer (or null when `stop` is false).
  const record = async (seconds, stop) => {
    say('broadcast', await call('open_output_window', { label: 'broadcast' }));
    say('start', await call('record_start', { label: 'broadcast', folder, name: 'E2E take', bitrateKbps: 2500 }));
    let status = {};
    for (let i = 0; i < 500 && !(status.width > 0) && status.running !== false; i++) {
      status = (await call('record_status')).ok || {};
      if (!(status.width > 0)) await sleep(20);
    }
    say('recording', status);
    const begun = performance.now();
    let done = false;
    const stopped = new Promise((resolve) =>
      setTimeout(async () => {
        const answer = stop ? await call('record_stop') : null;
        say('recorded-ms', Math.round(performance.now() - begun));
        done = true;
        resolve(answer);
      }, seconds * 1000));
    let next = performance.now();
    while (!done) {
      await api.invoke('audio_push', tone(), {}).catch(() => {});
      next += 100;
      await sleep(Math.max(0, next - performance.now()));
    }
    return stopped;
  };

  if (step === 'record') {
    say('stop', await record(20, true));
    say('feed', await call('program_status'));
    let status = {};
    for (let i = 0; i < 200; i++) {
      status = (await call('record_status')).ok || {};
      if (status.running === false) break;
      await sleep(50);
    }
    say('stopped', status);
    say('done', true);
    await api.process.exit(0);
  } else if (step === 'cut') {
    say('unfinished-before', await call('record_unfinished'));
    await record(5, false);
    say('cut-here', (await call('record_status')).ok);
    for (;;) {
      await api.invoke('audio_push', tone(), {}).catch(() => {});
      await sleep(100);
    }
  } else {
    say('unfinished', await call('record_unfinished'));
    say('done', true);
    await api.process.exit(0);
  }
})();
