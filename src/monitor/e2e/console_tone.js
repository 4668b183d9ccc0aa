// Drives the console's program-sound block as an operator would: picks PulseAudio's device, starts
// the monitor at volume 0.5, pushes the test tone for three seconds, stops both, and ends the program
// with 0 when the monitor played on that device.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const select = document.getElementById('audio-device');
const line = document.getElementById('audio-status');
for (let i = 0; i < 100 && !Array.from(select.options).some((o) => o.value === 'alsa:pulse'); i++) await wait(100);
console.log('AUDIO DEVICES ' + Array.from(select.options).map((o) => o.value).join(','));
select.value = 'alsa:pulse';
document.getElementById('audio-volume').value = '0.5';
document.getElementById('audio-start').click();
for (let i = 0; i < 100 && line.dataset.running !== 'true' && !line.dataset.error; i++) await wait(100);
console.log('AUDIO STARTED ' + line.textContent);
document.getElementById('audio-tone').click();
await wait(3000);
const status = await window.lumenark.invoke('audio_monitor_status', {});
console.log('AUDIO STATUS ' + JSON.stringify(status));
document.getElementById('audio-tone').click();
document.getElementById('audio-stop').click();
for (let i = 0; i < 50 && line.dataset.running !== 'false'; i++) await wait(100);
console.log('AUDIO STOPPED ' + line.textContent);
const played = status.running && status.deviceId === 'alsa:pulse' && status.volume === 0.5;
await window.lumenark.process.exit(played && line.dataset.running === 'false' ? 0 : 1);
