// Page script for the program feed's end-to-end test: runs in the console window only, opens the
// broadcast output, starts and stops the feed through the page's invoke channel and prints one line
// per step for the test script.
(async () => {
  if (new URLSearchParams(location.search).has('mode')) return;
  const say = (tag, value) => console.log('E2E ' + tag + ' ' + JSON.stringify(value));
  const call = async (name, args) => {
    try {
      return { ok: await window.lumenark.invoke(name, args || {}) };
    } catch (e) {
      return { error: String(e) };
    }
  };
  const until = async (test) => {
    for (let i = 0; i < 150; i++) {
      const status = (await call('program_status')).ok;
      if (status && test(status)) return status;
      await new Promise((r) => setTimeout(r, 100));
    }
    return (await call('program_status')).ok;
  };
  const held = [];
  await window.lumenark.listen('output-held', (event) => held.push(event.payload));

  say('idle', await call('program_status'));
  say('open', await call('open_output_window', { label: 'broadcast', floating: true }));
  say('start', await call('program_feed', { label: 'broadcast', on: true }));
  say('capturing', await until((s) => s.frames > 5 && s.method === 'window'));
  say('held', await call('output_held', { label: 'broadcast' }));
  say('stop', await call('program_feed', { label: 'broadcast', on: false }));
  say('stopped', await until((s) => !s.running));
  say('released', await call('output_held', { label: 'broadcast' }));
  say('events', held);
  say('refused', await call('program_feed', { label: 'broadcast' }));
  say('done', true);
  await window.lumenark.process.exit(0);
})();
