// Recording in the console: records the Broadcast output with the program sound into an MP4 file.
// The block builds itself (folder, name and bit rate, start and stop, where the file is) and polls
// record_status once a second; a recording that the last run left unfinished is offered first.
(() => {
  const api = window.lumenark;
  if (!api || new URLSearchParams(location.search).has('mode')) return;
  const main = document.getElementById('console');
  if (!main) return;

  const panel = document.createElement('section');
  panel.id = 'recording-panel';
  panel.innerHTML = `
    <h2>Recording</h2>
    <p id="recording-unfinished" hidden></p>
    <div class="recording-row">
      <input id="recording-folder" placeholder="Folder (absolute path)" autocomplete="off" size="36">
      <input id="recording-name" placeholder="Name" value="Service" autocomplete="off" size="14">
      <label>kb/s <input id="recording-kbps" type="number" min="500" max="20000" step="500" value="6000"></label>
    </div>
    <div class="recording-row">
      <button id="recording-start">Start recording</button>
      <button id="recording-stop" class="secondary">Stop</button>
      <button id="recording-reveal" class="secondary" disabled>Show file</button>
    </div>
    <p id="recording-status">Not recording</p>`;
  main.insertBefore(panel, document.getElementById('answers-panel'));
  const $ = (id) => document.getElementById(id);
  const call = async (command, args) => {
    try {
      return await api.invoke(command, args || {});
    } catch (e) {
      $('recording-status').textContent = `${command}: ${e}`;
      return undefined;
    }
  };

  const megabytes = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
  const clock = (ms) => {
    const s = Math.max(0, Math.floor(ms / 1000));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  };
  let shown = null;
  const show = (status) => {
    if (!status) return;
    const parts = [];
    if (status.running) {
      parts.push(`Recording ${clock(Date.now() - status.startedAt)}`);
      if (status.width) parts.push(`${status.width} x ${status.height}`);
      parts.push(megabytes(status.bytes || 0));
    } else if (status.path !== undefined) {
      parts.push(status.path ? `Stopped: ${megabytes(status.bytes || 0)} saved` : 'Stopped: nothing was recorded');
    } else {
      parts.push('Not recording');
    }
    if (status.minutesLeft != null) parts.push(`room for ${status.minutesLeft} min`);
    if (status.warning === 'low-space') parts.push('the disk is nearly full');
    if (status.warning === 'stopped-for-space') parts.push('stopped: the disk is full');
    if (status.warning === 'no-space') parts.push(`not started: only ${megabytes(status.freeBytes || 0)} free`);
    if (status.pictureError) parts.push(`no picture: ${status.pictureError}`);
    if (status.error) parts.push(status.error);
    if (status.path) parts.push(status.path);
    $('recording-status').textContent = parts.join(' · ');
    shown = status.path || null;
    $('recording-reveal').disabled = !shown;
    $('recording-start').disabled = !!status.running;
  };

  $('recording-start').onclick = async () => {
    show(await call('record_start', {
      label: 'broadcast',
      folder: $('recording-folder').value,
      name: $('recording-name').value,
      bitrateKbps: Math.max(0, Math.min(4294967295, Math.floor(Number($('recording-kbps').value) || 0))),
    }));
  };
  $('recording-stop').onclick = async () => show(await call('record_stop'));
  $('recording-reveal').onclick = async () => {
    if (shown) await call('record_reveal', { path: shown });
  };

  (async () => {
    const folder = await call('record_default_folder');
    if (folder && !$('recording-folder').value) $('recording-folder').value = folder;
    const unfinished = await call('record_unfinished');
    if (unfinished) {
      const note = $('recording-unfinished');
      note.hidden = false;
      note.textContent = `The last recording was cut off and has been repaired: ${unfinished} `;
      const dismiss = document.createElement('button');
      dismiss.className = 'secondary';
      dismiss.textContent = 'Dismiss';
      dismiss.onclick = async () => {
        await call('record_dismiss_unfinished');
        note.hidden = true;
      };
      const reveal = document.createElement('button');
      reveal.className = 'secondary';
      reveal.textContent = 'Show file';
      reveal.onclick = () => call('record_reveal', { path: unfinished });
      note.append(reveal, dismiss);
    }
    show(await call('record_status'));
    setInterval(async () => show(await call('record_status')), 1000);
  })();
})();
