// Page script for the output-window end-to-end test: runs in the console window only, drives the
// commands through the page's own invoke channel and prints one line per step for the test script.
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
    for (let i = 0; i < 200; i++) {
      const outputs = (await call('open_outputs')).ok || [];
      if (test(outputs)) return outputs;
      await new Promise((r) => setTimeout(r, 100));
    }
    return null;
  };
  const place = (outputs, label) => (outputs.find((o) => o.label === label) || {}).place;

  const monitors = (await call('get_available_monitors')).ok || [];
  say('monitors', monitors);
  const second = (monitors[1] || {}).name;
  say('projector', await call('open_output_window', { label: 'projector' }));
  // The window manager takes a moment to carry out the move and full screen.
  say('projector-covering', await until((o) => place(o, 'projector') === second));
  say('stage', await call('open_output_window', { label: 'stage' }));
  say('stage-open', await until((o) => place(o, 'stage') === 'floating'));
  say('stage-close', await call('close_output_window', { label: 'stage' }));
  say('outputs', await until((o) => !place(o, 'stage')));
  say('done', true);
})();
