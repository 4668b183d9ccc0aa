// The console's Wireless Cast block: start and stop the service, show where viewers find it, set the
// remote PIN, publish a demo state and show what viewers send.
(() => {
  const api = window.lumenark;
  const panel = document.getElementById('cast-panel');
  if (!api || !panel || new URLSearchParams(location.search).get('mode')) return;
  const address = document.getElementById('cast-address');
  const note = document.getElementById('cast-note');
  const heard = document.getElementById('cast-heard');
  let slide = 0;

  const show = (status) => {
    if (!status) {
      address.textContent = 'Stopped';
      return;
    }
    const where = status.ips.length ? status.ips.map((ip) => `http://${ip}:${status.port}/`).join('  ')
                                    : `port ${status.port} (no network address)`;
    address.textContent = `Running at ${where} · ${status.devices} viewer(s)`;
  };
  const call = async (command, args) => {
    try {
      note.textContent = '';
      return await api.invoke(command, args);
    } catch (error) {
      note.textContent = String(error);
      return undefined;
    }
  };
  const refresh = async () => show(await call('cast_status', {}));

  document.getElementById('cast-start').onclick = async () => show(await call('cast_start', {}));
  document.getElementById('cast-stop').onclick = async () => { await call('cast_stop', {}); refresh(); };
  document.getElementById('cast-pin-form').onsubmit = async (event) => {
    event.preventDefault();
    const pin = document.getElementById('cast-pin').value;
    if ((await call('cast_set_pin', { pin })) === null) note.textContent = 'PIN set.';
  };
  document.getElementById('cast-publish').onclick = () => {
    slide += 1;
    const message = { type: 'UPDATE_STATE', state: { slide, title: `Slide ${slide}`, at: new Date().toISOString() } };
    call('cast_publish', { message: JSON.stringify(message) });
  };
  // Cut short: a viewer's state may be large.
  api.listen('cast-message', (event) => { heard.textContent = 'From a viewer: ' + String(event.payload).slice(0, 500); });
  refresh();
  setInterval(refresh, 3000);
})();
