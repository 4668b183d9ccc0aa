// Page script for the floating end-to-end test: the stage output covers the second monitor, the
// projector pushes it off (it floats), then the projector itself is re-opened floating. The test
// script then looks at where the window manager put both.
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

  const second = (((await call('get_available_monitors')).ok || [])[1] || {}).name;
  say('stage', await call('open_output_window', { label: 'stage' }));
  say('stage-covering', await until((o) => place(o, 'stage') === second));
  say('projector', await call('open_output_window', { label: 'projector' }));
  say('pushed-off', await until((o) => place(o, 'projector') === second && place(o, 'stage') === 'floating'));
  say('projector-floating', await call('open_output_window', { label: 'projector', floating: true }));
  say('done', await until((o) => place(o, 'projector') === 'floating'));
})();
