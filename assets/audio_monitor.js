// Program sound on the console: pick an output device, start and stop the audio monitor, set its
// volume, and push a 1 kHz test tone onto the audio bus the way the mixer pushes the program sound
// (960 stereo frames of 32-bit float at 48 kHz every 20 ms).
(() => {
  const api = window.lumenark;
  const panel = document.getElementById('audio-panel');
  if (!api || !panel || new URLSearchParams(location.search).get('mode')) return;

  const device = document.getElementById('audio-device');
  const volume = document.getElementById('audio-volume');
  const statusLine = document.getElementById('audio-status');
  const toneButton = document.getElementById('audio-tone');

  const describe = (s) => !s.running
    ? 'Monitor off' + (s.error ? ` (${s.error})` : '')
    : `Playing on ${s.deviceName} at ${s.sampleRate} Hz, ${s.channels} ch, volume ${s.volume}; ` +
      `buffered ${s.bufferedMs} ms, device delay ${s.deviceDelayMs} ms, underruns ${s.underruns}, catch-ups ${s.catchUps}`;
  const invoke = async (command, args) => {
    try {
      return await api.invoke(command, args);
    } catch (error) {
      statusLine.textContent = `${command}: ${error}`;
      statusLine.dataset.error = String(error);
      throw error;
    }
  };
  const showStatus = async () => {
    const status = await invoke('audio_monitor_status', {});
    statusLine.textContent = describe(status);
    statusLine.dataset.running = String(status.running);
    return status;
  };

  const refresh = async () => {
    const outputs = await invoke('audio_monitor_outputs', {});
    device.textContent = '';
    device.append(new Option('Default output', ''));
    for (const output of outputs) {
      device.append(new Option(output.name + (output.isDefault ? ' (default)' : ''), output.id));
    }
  };

  document.getElementById('audio-refresh').onclick = () => refresh().catch(() => {});
  document.getElementById('audio-start').onclick = async () => {
    const status = await invoke('audio_monitor_start', { deviceId: device.value || null, volume: Number(volume.value) });
    statusLine.textContent = describe(status);
    statusLine.dataset.running = String(status.running);
  };
  document.getElementById('audio-stop').onclick = async () => {
    await invoke('audio_monitor_stop', {});
    await showStatus();
  };
  volume.oninput = () => invoke('audio_monitor_volume', { volume: Number(volume.value) }).catch(() => {});

  // The tone keeps to the wall clock: every tick pushes as many 20 ms blocks as are due.
  const kRate = 48000, kFrames = 960, kBlockMs = 20;
  let toneTimer = null;
  let frame = 0;
  let started = 0;
  let pushed = 0;
  const pushDue = () => {
    const due = Math.floor((performance.now() - started) / kBlockMs) + 1;
    for (; pushed < due; pushed++) {
      const samples = new Float32Array(2 * kFrames);  // little-endian, as the platform is
      for (let k = 0; k < kFrames; k++, frame++) {
        samples[2 * k] = samples[2 * k + 1] = 0.5 * Math.sin(2 * Math.PI * 1000 * frame / kRate);
      }
      api.invoke('audio_push', new Uint8Array(samples.buffer)).catch((error) => { statusLine.textContent = `audio_push: ${error}`; });
    }
  };
  toneButton.onclick = () => {
    if (toneTimer) {
      clearInterval(toneTimer);
      toneTimer = null;
      toneButton.textContent = 'Push test tone';
      return;
    }
    started = performance.now();
    pushed = 0;
    pushDue();
    toneTimer = setInterval(pushDue, 10);
    toneButton.textContent = 'Stop test tone';
  };

  setInterval(() => { if (statusLine.dataset.running === 'true') showStatus().catch(() => {}); }, 1000);
  refresh().then(showStatus).catch(() => {});
})();
